#pragma once

// The journal's layout: what the calling thread stores for each call, and
// what the renderer reads back, in this process or in the next one after a
// crash. Little-endian, every record 8-byte aligned.

#include "adapter/core/Fault.h"
#include "j2534/J2534.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The record that starts a trace: args[0] the process ID; texts: library
// path, library version, process path, adapter name, adapter library and
// (since 1.0.0.9) the system's version.
constexpr std::uint16_t TraceStartKind = 0x100;

// A line of the library's own, in one Text item.
constexpr std::uint16_t TraceNoteKind = 0x101;
// In a note's present: said on its thread while a call was inside the
// adapter, so it stands after that call's line, which comes at its return.
constexpr std::uint32_t NoteInCallBit = 1u << 16;
// What a generation carries over from the renderer, in the carry slot of its
// first segment: the runs of empty reads not written yet (Run items) and the
// channels the capture knows (Channel items), what the log's summary has
// counted (a Summary item), so that whoever renders the
// generation resumes exactly where the files end.
constexpr std::uint16_t TraceCarryKind = 0x102;
// An exception raised on a thread while it was inside the adapter: args[0]
// the J2534Function, a Fault item and the module's file name (Module text).
constexpr std::uint16_t TraceFaultKind = 0x103;
// The renderer's word that a call has been inside the adapter too long:
// threadId and startTicks those of its entry, args[0] its J2534Function.
constexpr std::uint16_t TraceHangKind = 0x104;
// The renderer's sign of life while calls are inside the adapter.
constexpr std::uint16_t TraceAliveKind = 0x105;
// A call on its way into the adapter, in a slot of the call table, never in
// the journal: TraceEntryKind plus its J2534Function, with the arguments and
// items the application gave. Its return record in the journal ends it.
constexpr std::uint16_t TraceEntryKind = 0x200;

constexpr bool IsEntryKind(std::uint16_t kind) {
    return kind >= TraceEntryKind &&
           kind < TraceEntryKind + static_cast<std::uint16_t>(J2534Function::Count);
}
// A call that never returned because the application's own handler took
// the thread out of the adapter after an exception there, past the
// library's frames: TraceUnwoundKind plus its J2534Function, with what its
// entry held (none of it when the entry had no slot); endTicks when the
// unwind passed the call.
constexpr std::uint16_t TraceUnwoundKind = 0x400;

constexpr bool IsUnwoundKind(std::uint16_t kind) {
    return kind >= TraceUnwoundKind &&
           kind < TraceUnwoundKind + static_cast<std::uint16_t>(J2534Function::Count);
}

constexpr char JournalMagic[8] = {'B', 'P', 'J', 'R', 'N', 'L', '1', '\0'};

// At the start of every segment file. A trace's journal is one or more
// segments, numbered upwards; a generation starts after every point at which
// the trace files were complete, and its first segment says how long they
// were then.
struct SegmentHeader {
    char magic[8];
    std::uint32_t headerSize; // where the first record starts
    std::uint32_t reserved0;
    std::uint64_t capacity; // the whole file
    std::uint64_t index;
    std::uint32_t generationStart;
    std::uint32_t processId;
    std::uint64_t processCreation; // FILETIME, tells a reused process ID apart
    std::int64_t ticksPerSecond;
    std::int64_t startTicks;     // performance counter at the trace's start
    std::uint64_t startFileTime; // UTC at the same moment
    std::uint64_t resumeTextSize;
    std::uint64_t resumePcapSize;
    std::uint32_t resumeInterfaces;
    std::uint32_t reserved1;
    char baseName[160]; // the trace files' name without extension
};

// Every segment has room for a carry record between its header and its
// first record (headerSize); a segment that starts a generation while
// devices are open holds one there.
constexpr std::uint32_t CarrySlotOffset = (sizeof(SegmentHeader) + 7) & ~7u;
// Room for the open runs and channels, and the faults of calls not back yet.
constexpr std::uint32_t CarrySlotSize = 16384;

// Marks the end of a segment's records: the rest is in the next segment.
constexpr std::uint32_t EndOfSegment = 0xFFFFFFFF;
constexpr std::uint32_t CommittedMark = 0x434D4954; // "TIMC"

struct RecordHeader {
    std::uint32_t size;      // the whole record, set when its space is taken
    std::uint32_t committed; // CommittedMark once the record is complete
    std::uint16_t kind;      // a J2534Function, or one of the kinds above
    std::uint16_t itemCount;
    std::uint32_t threadId;
    std::int64_t startTicks;
    std::int64_t endTicks;
    std::int32_t result;
    std::uint32_t present; // bit n: args[n] holds a value; NullPointerBit(k): pointer k was NULL
    std::uint32_t args[6]; // the call's numbers, in the order of its table
};
static_assert(sizeof(RecordHeader) == 64, "records keep their layout");

// A pointer argument the application gave as NULL where the call takes one:
// k counts the function's pointers in its prototype's order, leaving out
// those an args[] entry already stands for (pName, pNumMsgs).
constexpr std::uint32_t NullPointerBit(int k) {
    return 1u << (8 + k);
}

// The count a read or write gives back is the adapter's when it succeeded, or
// when it is less than the application asked for: a failing adapter may
// leave it as it was.
constexpr bool CountIsTheAdapters(long result, unsigned long requested, unsigned long done) {
    return result == STATUS_NOERROR || result == ERR_TIMEOUT || result == ERR_BUFFER_OVERFLOW ||
           done < requested;
}

// How many of a call's messages to send went out: a write's first ones, as
// many as its count says where the count is the adapter's, none otherwise;
// all or none of another call's, by its result. The rest were refused.
inline std::uint32_t MessagesSent(const RecordHeader& record) {
    if (record.kind != static_cast<std::uint16_t>(J2534Function::PassThruWriteMsgs))
        return record.result == STATUS_NOERROR ? 0xFFFFFFFFu : 0;
    if ((record.present & 10) != 10 ||
        !CountIsTheAdapters(record.result, record.args[1], record.args[3]))
        return 0;
    return record.args[3] < record.args[1] ? record.args[3] : record.args[1];
}

// The largest record the library writes: a call that gives or gets more
// messages keeps as many of them as fit. A journal segment is never larger
// than JournalSegmentSize, and a left-behind one that is was not ours.
constexpr std::uint32_t MaxRecordSize = 4u << 20;
constexpr std::uint32_t JournalSegmentSize = 8u << 20;
// A rendered segment is cleared for reuse under this name (after the trace's
// name), which is no segment's: whatever a kill leaves in it is deleted.
constexpr char ClearingSegmentSuffix[] = ".journal-clearing";

// A Config item's payload: parameter and value pairs, as SCONFIG lays them
// out on Windows.
struct ConfigPair {
    std::uint32_t parameter;
    std::uint32_t value;
};

// What follows a record header: itemCount items, each padded to 8 bytes.
enum class ItemType : std::uint16_t {
    Message = 1,
    Text,
    Config,
    Bytes,
    Run,
    Channel,
    Fault,
    Held,
    Summary,
    Adapter, // what the capture says of the adapter: its name (Name) or versions (Firmware)
};

// An Adapter item is no longer than this.
constexpr std::uint32_t MaxCarriedAdapterText = 512;

// Which argument an item is.
enum class ItemRole : std::uint16_t {
    Sent = 1, // a message the application gave the adapter
    Received, // a message the adapter gave the application
    Mask,
    Pattern,
    FlowControl,
    Name, // PassThruOpen's pName
    Firmware,
    Dll,
    Api,
    ErrorText,
    Input,
    Output,
    Note,
    Module, // the file name of the module an exception was raised in
    Caller, // the adapter's file name, when the exception was raised elsewhere
};

struct ItemHeader {
    std::uint16_t type;
    std::uint16_t role;
    std::uint32_t length; // bytes after this header, before padding
};

// A message item: these fields, then the data bytes actually kept.
struct MessageFields {
    std::uint32_t protocolId;
    std::uint32_t rxStatus;
    std::uint32_t txFlags;
    std::uint32_t timestamp;
    std::uint32_t dataSize; // as the message said, even when more than was kept
    std::uint32_t extraDataIndex;
};

// The data bytes a message item keeps of a message of dataSize bytes.
constexpr std::uint32_t KeptDataSize(std::uint32_t dataSize) {
    return dataSize < PassThruMaxData ? dataSize : PassThruMaxData;
}

// A Run item: the run's first empty read, its last end and how many there were.
struct CarriedRun {
    RecordHeader first;
    std::int64_t lastEnd;
    std::uint32_t count;
    std::uint32_t reserved;
};

// A Fault item: FaultFields (adapter/core/Fault.h).

// A Summary item, in a carry record only: a CarriedSummary (CarriedSummary.h).

// A Held item, in a carry record only: a whole fault record whose call had
// not returned when the generation started.

// A Channel item: a connected channel, its pcapng interface and the anchor
// of its adapter's clock.
struct CarriedChannel {
    std::uint32_t channelId;
    std::uint32_t interfaceId;
    std::uint32_t deviceId;
    std::uint32_t protocolId;
    std::uint32_t baudRate;
    std::uint32_t pins;
    std::uint32_t anchored; // 1 when offsetUs holds
    std::uint32_t reserved;
    std::int64_t offsetUs; // trace microseconds minus the adapter's
};
static_assert(sizeof(CarriedChannel) == 40, "carried channels keep their layout");

// The earlier version carried a channel without its anchor; its journals may
// still wait on disk after an upgrade, and resume unanchored.
constexpr std::uint32_t UnanchoredChannelSize = offsetof(CarriedChannel, anchored);
static_assert(UnanchoredChannelSize == 24, "the earlier layout is fixed");

constexpr bool IsCarriedChannelLength(std::uint32_t length) {
    return length == sizeof(CarriedChannel) || length == UnanchoredChannelSize;
}

constexpr std::uint32_t Padded(std::uint32_t size) {
    return (size + 7) & ~7u;
}

// The room an item whose payload is length bytes takes in a record.
constexpr std::uint32_t ItemSize(std::uint32_t length) {
    return sizeof(ItemHeader) + Padded(length);
}

// Copies size bytes; none, not even from a null pointer, when size is 0. A
// frame's few bytes are copied inline, in two overlapping moves: a call
// into the C library's memcpy costs more than the copy itself at these
// sizes, and a traced call may copy hundreds.
inline void CopyBytes(unsigned char* to, const void* source, std::uint32_t size) {
    const auto* from = static_cast<const unsigned char*>(source);
    if (size >= 8 && size <= 16) {
        std::uint64_t first, last;
        std::memcpy(&first, from, 8);
        std::memcpy(&last, from + size - 8, 8);
        std::memcpy(to, &first, 8);
        std::memcpy(to + size - 8, &last, 8);
    } else if (size >= 4 && size < 8) {
        std::uint32_t first, last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + size - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + size - 4, &last, 4);
    } else if (size > 0)
        std::memcpy(to, from, size);
}

// Writes an item at at whose payload is head and then tail (either may be
// empty), and returns where the next item goes.
inline unsigned char* PutItem(unsigned char* at, ItemType type, ItemRole role, const void* head,
                              std::uint32_t headSize, const void* tail = nullptr,
                              std::uint32_t tailSize = 0) {
    const ItemHeader item = {static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(role),
                             headSize + tailSize};
    std::memcpy(at, &item, sizeof item);
    CopyBytes(at + sizeof item, head, headSize);
    CopyBytes(at + sizeof item + headSize, tail, tailSize);
    return at + ItemSize(item.length);
}

// Calls visit(item, payload) for each item of a complete record that lies
// within it. Lengths are compared with what remains, never added to a
// pointer first: on 32 bits that sum wraps.
template <typename Visit> void ForEachItem(const RecordHeader& record, Visit visit) {
    if (record.size < sizeof record)
        return;
    const auto* at = reinterpret_cast<const unsigned char*>(&record + 1);
    const auto* end = reinterpret_cast<const unsigned char*>(&record) + record.size;
    for (std::uint16_t i = 0; i < record.itemCount; ++i) {
        if (static_cast<std::size_t>(end - at) < sizeof(ItemHeader))
            return;
        const auto* item = reinterpret_cast<const ItemHeader*>(at);
        const auto* payload = at + sizeof(ItemHeader);
        const auto left = static_cast<std::size_t>(end - payload);
        if (item->length > left)
            return;
        visit(*item, payload);
        // length < 2^32 - 72 here: padding it can't wrap.
        at = payload + (Padded(item->length) < left ? Padded(item->length) : left);
    }
}

// A record's bytes, cut after the last whole item that fits in maxSize
// (at least its header), its size and item count set to match; into bytes,
// whose room is used again.
inline void RecordBytesInto(std::string& bytes, const RecordHeader& record, std::uint32_t maxSize) {
    RecordHeader header = record;
    header.itemCount = 0;
    bytes.assign(sizeof header, '\0');
    bool cut = false; // once an item is left out, no later one follows
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        const std::uint64_t padded = (std::uint64_t{item.length} + 7) & ~std::uint64_t{7};
        const std::uint64_t whole = sizeof item + padded;
        cut = cut || bytes.size() + whole > maxSize;
        if (cut)
            return;
        bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
        bytes.append(reinterpret_cast<const char*>(payload), item.length);
        bytes.resize(static_cast<std::size_t>(bytes.size() + padded - item.length), '\0');
        ++header.itemCount;
    });
    header.size = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &header, sizeof header);
}

inline std::string RecordBytes(const RecordHeader& record, std::uint32_t maxSize) {
    std::string bytes;
    RecordBytesInto(bytes, record, maxSize);
    return bytes;
}

// Tells, item by item in the record's order, the messages to send that the
// adapter refused (those past MessagesSent): the log marks them, the capture
// leaves them out.
class RefusedMessages {
public:
    explicit RefusedMessages(const RecordHeader& record) : toSend_(MessagesSent(record)) {}
    bool Refused(const ItemHeader& item) {
        if (item.type != static_cast<std::uint16_t>(ItemType::Message) ||
            item.role != static_cast<std::uint16_t>(ItemRole::Sent))
            return false;
        if (toSend_ == 0)
            return true;
        --toSend_;
        return false;
    }

private:
    std::uint32_t toSend_;
};

// The start record's six texts (see TraceStartKind); those it lacks, empty.
inline std::vector<std::string> StartTexts(const RecordHeader& start) {
    std::vector<std::string> texts;
    ForEachItem(start, [&](const ItemHeader& item, const unsigned char* payload) {
        if (item.type == static_cast<std::uint16_t>(ItemType::Text) && texts.size() < 6)
            texts.emplace_back(reinterpret_cast<const char*>(payload), item.length);
    });
    texts.resize(6);
    return texts;
}

// The trace's clock: performance counter ticks and UTC at its start. Its
// fields may come from a journal left on disk: whatever they hold, nothing
// here overflows, and a rate that is not positive shows no time at all.
struct TraceClock {
    std::int64_t ticksPerSecond;
    std::int64_t startTicks;
    std::uint64_t startFileTime;

    double Seconds(std::int64_t ticks) const {
        if (ticksPerSecond <= 0)
            return 0;
        std::int64_t since = 0;
        // Past 64 bits only in a damaged journal, where near is enough.
        const double ticksSince = __builtin_sub_overflow(ticks, startTicks, &since)
                                      ? static_cast<double>(ticks) - static_cast<double>(startTicks)
                                      : static_cast<double>(since);
        return ticksSince / static_cast<double>(ticksPerSecond);
    }
    std::int64_t Microseconds(std::int64_t from, std::int64_t to) const {
        std::int64_t ticks = 0;
        if (!__builtin_sub_overflow(to, from, &ticks))
            return Scaled(ticks, 1000000, ticksPerSecond);
        // Of opposite signs: the ticks between them fit 64 bits without one.
        const std::uint64_t apart = Magnitude(to) + Magnitude(from);
        return Signed(ScaledMagnitude(apart, 1000000, ticksPerSecond), to < from);
    }
    // ticks * per / perTicks, rounded toward zero, without overflowing for
    // weeks of a 10 MHz counter; beyond 64 bits, the nearest bound. Rates
    // that are not positive give 0.
    static std::int64_t Scaled(std::int64_t ticks, std::int64_t per, std::int64_t perTicks) {
        return Signed(ScaledMagnitude(Magnitude(ticks), per, perTicks), ticks < 0);
    }
    // Microseconds since 1970-01-01 UTC of a time in microseconds since the
    // trace's start, or before it; a time before 1970 shows as 1970.
    std::uint64_t UnixAt(std::int64_t traceUs) const {
        // 1970 in FILETIME's 100 ns since 1601: a whole number of microseconds.
        constexpr std::int64_t UnixEpochUs = 11644473600000000;
        const std::int64_t startUs = static_cast<std::int64_t>(startFileTime / 10) - UnixEpochUs;
        std::int64_t us = 0;
        if (__builtin_add_overflow(startUs, traceUs, &us))
            us = traceUs < 0 ? 0 : INT64_MAX;
        return us < 0 ? 0 : static_cast<std::uint64_t>(us);
    }

private:
    // INT64_MIN's too.
    static std::uint64_t Magnitude(std::int64_t value) {
        return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                         : static_cast<std::uint64_t>(value);
    }
    static std::uint64_t ScaledMagnitude(std::uint64_t ticks, std::int64_t per,
                                         std::int64_t perTicks) {
        if (per <= 0 || perTicks <= 0)
            return 0;
        const auto scale = static_cast<std::uint64_t>(per);
        const auto rate = static_cast<std::uint64_t>(perTicks);
        const std::uint64_t rest = ticks % rate;
        std::uint64_t whole = 0, part = 0, sum = 0;
        if (__builtin_mul_overflow(ticks / rate, scale, &whole))
            return UINT64_MAX;
        // The part is less than per, as rest is less than rate; a product of
        // them past 64 bits comes only from damage, where near is enough.
        if (__builtin_mul_overflow(rest, scale, &part))
            part = static_cast<std::uint64_t>(static_cast<double>(rest) /
                                              static_cast<double>(rate) * static_cast<double>(per));
        else
            part /= rate;
        return __builtin_add_overflow(whole, part, &sum) ? UINT64_MAX : sum;
    }
    // The magnitude with its sign, or the nearest bound.
    static std::int64_t Signed(std::uint64_t magnitude, bool negative) {
        constexpr auto Max = static_cast<std::uint64_t>(INT64_MAX);
        if (magnitude <= Max)
            return negative ? -static_cast<std::int64_t>(magnitude)
                            : static_cast<std::int64_t>(magnitude);
        return negative ? INT64_MIN : INT64_MAX;
    }
};
