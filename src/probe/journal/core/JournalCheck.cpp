#include "probe/journal/core/JournalCheck.h"

#include "probe/journal/core/CarriedSummary.h"

#include "probe/journal/core/CallTableFormat.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// No counter in use runs faster than this; a rate above it is no clock.
constexpr std::int64_t MaxTicksPerSecond = 10'000'000'000;
// A start record's texts are paths and registry values; capture's own texts
// are shorter still.
constexpr std::uint32_t MaxTextLength = 32768;
// Capture keeps at most this many configuration pairs.
constexpr std::uint32_t MaxConfigLength = 4096 * sizeof(ConfigPair);

// Copies the value out, so the address needs no alignment. It checks no bounds: the caller must
// know that sizeof(T) bytes are there.
template <typename T> T Read(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

// A moment the trace's clock can show: a counter's, within ten years of the
// trace's start, so that turning it into seconds or microseconds can't
// overflow. A call begun just before another thread started the trace may
// return after it: a moment before the start can be one too.
bool WithinTrace(const SegmentHeader& trace, std::int64_t ticks) {
    constexpr std::int64_t TenYears = 10 * 366 * 86400LL;
    std::int64_t since = 0;
    return ticks >= 0 && trace.ticksPerSecond > 0 &&
           !__builtin_sub_overflow(ticks, trace.startTicks, &since) &&
           since / trace.ticksPerSecond <= TenYears && since / trace.ticksPerSecond >= -TenYears;
}

bool TimesWithinTrace(const SegmentHeader& trace, const RecordHeader& record) {
    return WithinTrace(trace, record.startTicks) && WithinTrace(trace, record.endTicks);
}

std::string CheckBaseName(const SegmentHeader& header, const std::string& traceName) {
    // The terminator has to be found inside the array first: the comparison below reads baseName
    // as a C string and would otherwise run past it.
    const void* nul = std::memchr(header.baseName, '\0', sizeof header.baseName);
    if (!nul)
        return "its trace name is not terminated";
    if (traceName.empty() || header.baseName != traceName)
        return "its trace name is not the one its file name gives";
    return {};
}

// The fields that say where things are and how to read the clock.
std::string CheckHeader(const SegmentBytes& segment, const SegmentHeader& header) {
    std::string traceName;
    std::uint64_t named = 0;
    if (!ParseSegmentName(segment.fileName, traceName, named))
        return "its file name is not a journal segment's";
    if (std::memcmp(header.magic, JournalMagic, sizeof header.magic) != 0)
        return "it does not start as a journal";
    if (segment.size > JournalSegmentSize)
        return "its size " + Number(segment.size) + " is larger than a segment's";
    if (header.headerSize < sizeof header || header.headerSize % 8 != 0 ||
        header.headerSize > segment.size)
        return "its header size " + Number(header.headerSize) + " does not fit";
    if (header.capacity != segment.size)
        return "its capacity " + Number(header.capacity) + " is not its size " +
               Number(segment.size);
    if (header.index != named)
        return "its number " + Number(header.index) + " is not the one its file name gives";
    if (header.ticksPerSecond <= 0 || header.ticksPerSecond > MaxTicksPerSecond)
        return "its clock rate " + std::to_string(header.ticksPerSecond) + " is not a clock's";
    // The counter counts up from 0.
    if (header.startTicks < 0)
        return "its start ticks " + std::to_string(header.startTicks) + " are not a counter's";
    return CheckBaseName(header, traceName);
}

// Every segment of a trace carries the same constants.
bool SameTrace(const SegmentHeader& a, const SegmentHeader& b) {
    // Compares all 160 bytes, those after the terminator too. Fields that may differ between
    // segments, such as index, generationStart and the resume sizes, are left out.
    return std::memcmp(a.baseName, b.baseName, sizeof a.baseName) == 0 &&
           a.ticksPerSecond == b.ticksPerSecond && a.startTicks == b.startTicks &&
           a.startFileTime == b.startFileTime && a.processId == b.processId &&
           a.processCreation == b.processCreation;
}

std::string CheckMessage(const unsigned char* payload, std::uint32_t length) {
    // Without this the subtraction below would wrap. The fields take 24 bytes, so a message of 12
    // data bytes must have an item length of 36.
    if (length < sizeof(MessageFields))
        return "a message item is shorter than its fields";
    const std::uint32_t kept = length - static_cast<std::uint32_t>(sizeof(MessageFields));
    const MessageFields fields = Read<MessageFields>(payload);
    // Capture keeps the message's data up to the standard's limit.
    if (kept != KeptDataSize(fields.dataSize))
        return "a message item keeps " + Number(kept) + " bytes of " + Number(fields.dataSize);
    return {};
}

std::string CheckItem(const ItemHeader& item, const unsigned char* payload) {
    switch (static_cast<ItemType>(item.type)) {
    case ItemType::Message:
        return CheckMessage(payload, item.length);
    case ItemType::Text:
        return item.length <= MaxTextLength ? "" : "a text item is too long";
    case ItemType::Config:
        return item.length % sizeof(ConfigPair) == 0 && item.length <= MaxConfigLength
                   ? ""
                   : "a configuration item is not a list of parameters";
    case ItemType::Bytes:
        return item.length <= PassThruMaxData ? "" : "a byte item is too long";
    case ItemType::Fault:
        return item.length == sizeof(FaultFields) ? "" : "a fault item is not a fault's size";
    case ItemType::Run:
    case ItemType::Channel:
    case ItemType::Held:
    case ItemType::Summary:
    case ItemType::Adapter:
        break; // only a carry record has them
    }
    return "an item has the unknown type " + Number(item.type);
}

// Declared ahead because a held record's items are checked by the same function as a journal
// record's. The nesting ends there, since CheckItem refuses Held items.
std::string CheckItems(const unsigned char* record, std::uint32_t size);

bool SoundRun(const SegmentHeader& trace, const unsigned char* payload) {
    const auto run = Read<CarriedRun>(payload);
    return TimesWithinTrace(trace, run.first) && WithinTrace(trace, run.lastEnd);
}

// A fault raised in a call not back yet, or a note said in it, whose own
// size is the item's, with sound items of its own.
bool SoundHeldRecord(const SegmentHeader& trace, const unsigned char* payload,
                     std::uint32_t length) {
    if (length < sizeof(RecordHeader) || length % 8 != 0)
        return false;
    const auto held = Read<RecordHeader>(payload);
    const bool noteInCall = held.kind == TraceNoteKind && (held.present & NoteInCallBit);
    return (held.kind == TraceFaultKind || noteInCall) && held.size == length &&
           TimesWithinTrace(trace, held) && held.committed == CommittedMark &&
           CheckItems(payload, length).empty();
}

bool SoundCarriedSummary(const unsigned char* payload, std::uint32_t length) {
    return length == sizeof(CarriedSummary) && SoundSummary(Read<CarriedSummary>(payload));
}

// A carry record's items: runs and channels, each of its exact size (a
// channel of either layout), the records of calls in flight, the summary
// so far and the adapter's texts.
std::string CheckCarriedItems(const SegmentHeader& trace, const unsigned char* record,
                              std::uint32_t size) {
    const auto header = Read<RecordHeader>(record);
    if (header.itemCount > (size - sizeof header) / sizeof(ItemHeader))
        return "its carry record's item count does not fit";
    std::uint64_t at = sizeof header;
    for (std::uint16_t i = 0; i < header.itemCount; ++i) {
        if (size - at < sizeof(ItemHeader))
            return "its carry record's items do not fit";
        const auto item = Read<ItemHeader>(record + at);
        at += sizeof item;
        const std::uint64_t padded = (std::uint64_t{item.length} + 7) / 8 * 8;
        if (padded > size - at)
            return "its carry record's items do not fit";
        const bool run = item.type == static_cast<std::uint16_t>(ItemType::Run) &&
                         item.length == sizeof(CarriedRun) && SoundRun(trace, record + at);
        const bool channel = item.type == static_cast<std::uint16_t>(ItemType::Channel) &&
                             IsCarriedChannelLength(item.length);
        const bool held = item.type == static_cast<std::uint16_t>(ItemType::Held) &&
                          SoundHeldRecord(trace, record + at, item.length);
        const bool summary = item.type == static_cast<std::uint16_t>(ItemType::Summary);
        if (summary && !SoundCarriedSummary(record + at, item.length))
            return "its carry record's summary does not fit";
        const bool adapter = item.type == static_cast<std::uint16_t>(ItemType::Adapter) &&
                             item.length <= MaxCarriedAdapterText;
        if (!run && !channel && !held && !summary && !adapter)
            return "its carry record holds an item that is no run, channel or call in flight";
        at += padded;
    }
    return {};
}

// The items of a record whose size has been checked against its segment.
std::string CheckItems(const unsigned char* record, std::uint32_t size) {
    const auto header = Read<RecordHeader>(record);
    if (header.itemCount > (size - sizeof header) / sizeof(ItemHeader))
        return "its item count " + Number(header.itemCount) + " does not fit its size";
    // at never passes size: it starts at 64 and grows only by what was found to fit, so size - at
    // can't wrap. A message with 4 data bytes has length 28, padded to 32: in a record of 104
    // bytes, at goes from 64 to 72, the 32 bytes left are just enough, and it ends at 104.
    std::uint64_t at = sizeof header;
    for (std::uint16_t i = 0; i < header.itemCount; ++i) {
        if (size - at < sizeof(ItemHeader))
            return "item " + Number(i) + " does not fit its record";
        const auto item = Read<ItemHeader>(record + at);
        at += sizeof item;
        // Padded in 64 bits: a length near 2^32 can't wrap to a small one.
        if ((std::uint64_t{item.length} + 7) / 8 * 8 > size - at)
            return "item " + Number(i) + "'s length " + Number(item.length) +
                   " does not fit its record";
        if (std::string why = CheckItem(item, record + at); !why.empty())
            return why;
        at += (std::uint64_t{item.length} + 7) / 8 * 8;
    }
    return {};
}

std::string CheckRecord(const SegmentHeader& trace, const unsigned char* record,
                        std::uint32_t size) {
    const auto header = Read<RecordHeader>(record);
    if (header.committed != CommittedMark)
        return {}; // a call that never returned: passed over unread
    if (!TimesWithinTrace(trace, header))
        return "a record's time is not the trace's";
    const bool library = header.kind == TraceStartKind || header.kind == TraceNoteKind ||
                         header.kind == TraceFaultKind || header.kind == TraceHangKind ||
                         header.kind == TraceAliveKind || IsUnwoundKind(header.kind);
    if (header.kind >= static_cast<std::uint16_t>(J2534Function::Count) && !library)
        return "a record has the unknown kind " + Number(header.kind);
    return CheckItems(record, size);
}

// The records of one segment whose header is sound, as the reader walks them.
void CheckRecords(const SegmentBytes& segment, const SegmentHeader& header,
                  JournalVerdict& verdict) {
    std::uint64_t at = header.headerSize;
    while (segment.size - at >= sizeof(RecordHeader)) {
        // Only the size is read at first. Zero means that no record took this space, EndOfSegment
        // that the records go on in the next segment; both end the walk without damage.
        const auto size = Read<std::uint32_t>(segment.data + at);
        if (size == 0 || size == EndOfSegment)
            return;
        std::string why;
        // A size of at least 64 makes each step move forward, and one within the remainder keeps
        // at inside the segment. Multiples of 8 keep the next record aligned.
        if (size < sizeof(RecordHeader) || size % 8 != 0 || size > segment.size - at ||
            size > MaxRecordSize)
            why = "a record's size " + Number(size) + " does not fit";
        else
            why = CheckRecord(header, segment.data + at, size);
        // The walk can't go on past a bad record, since the next one is found only through its
        // size. headersSound stays true, so the records before this offset can still be rendered.
        if (!why.empty()) {
            verdict.reason = why + " at offset " + Number(at);
            verdict.fileName = segment.fileName;
            verdict.damagedSegment = header.index;
            verdict.damagedOffset = at;
            return;
        }
        at += size;
    }
}

// The carry slot between a generation's header and its first record: empty,
// or one carry record that fits it.
std::string CheckCarry(const SegmentBytes& segment, const SegmentHeader& trace) {
    const std::string carry = CarryOf(segment.data, segment.size);
    if (carry.empty())
        return {};
    const auto header = Read<RecordHeader>(reinterpret_cast<const unsigned char*>(carry.data()));
    // CarryOf cuts or widens what it returns to fit the slot, so a stored size outside the slot's
    // range shows up as a mismatch with the string's length.
    if (header.size != carry.size() || header.size % 8 != 0 || header.kind != TraceCarryKind ||
        header.committed != CommittedMark)
        return "its carry record does not fit";
    return CheckCarriedItems(trace, reinterpret_cast<const unsigned char*>(carry.data()),
                             header.size);
}

} // namespace

// Returns a copy, and checks the bounds it needs itself, so it may be called on a segment whose
// header has not been checked.
std::string CarryOf(const unsigned char* segment, std::uint64_t size) {
    if (size < sizeof(SegmentHeader))
        return {};
    const auto header = Read<SegmentHeader>(segment);
    // A journal without a slot carries nothing.
    if (header.headerSize < CarrySlotOffset + sizeof(RecordHeader) || header.headerSize > size)
        return {};
    // A record header begins with its size, so these four bytes tell an empty slot from a used
    // one.
    const std::uint32_t stored = Read<std::uint32_t>(segment + CarrySlotOffset);
    if (stored == 0)
        return {};
    // Cut to the slot, and never shorter than a record header, so that the
    // check sees a size that does not match.
    const std::uint32_t room = header.headerSize - CarrySlotOffset;
    // The slot is known to hold at least a record header, so raising the size to 64 stays within
    // it. With a room of 16384, a stored 20000 gives 16384 bytes and a stored 8 gives 64.
    const std::uint32_t kept =
        std::max<std::uint32_t>(std::min(stored, room), sizeof(RecordHeader));
    return std::string(reinterpret_cast<const char*>(segment) + CarrySlotOffset, kept);
}

bool ParseSegmentName(const std::string& fileName, std::string& traceName, std::uint64_t& index) {
    // Takes the last mark, so a trace name may contain one itself: "a.journal-1.journal-2" is
    // segment 2 of "a.journal-1". A mark at the very start would leave the trace name empty.
    const std::string::size_type mark = fileName.rfind(".journal-");
    if (mark == std::string::npos || mark == 0)
        return false;
    const char* digits = fileName.c_str() + mark + 9;
    const char* end = fileName.c_str() + fileName.size();
    // The whole rest of the name must be digits that fit 64 bits. On failure index may already
    // have been changed ("12x" leaves 12 in it), so the outputs count only when the result is
    // true.
    const auto [stop, error] = std::from_chars(digits, end, index);
    if (digits == end || stop != end || error != std::errc())
        return false;
    traceName = fileName.substr(0, mark);
    return true;
}

JournalVerdict CheckJournal(const std::vector<SegmentBytes>& segments,
                            const TraceFileSizes& files) {
    std::vector<std::pair<SegmentHeader, const SegmentBytes*>> headers;
    for (const SegmentBytes& segment : segments) {
        // The early returns fill in only reason and fileName and leave headersSound false, so
        // nothing of the journal is rendered.
        if (segment.size < sizeof(SegmentHeader))
            return {"it is shorter than a segment header", segment.fileName};
        const auto header = Read<SegmentHeader>(segment.data);
        if (std::string why = CheckHeader(segment, header); !why.empty())
            return {why, segment.fileName};
        headers.emplace_back(header, &segment);
    }
    // No segments at all is sound but has no sound headers: GenerationStart gives null and
    // ForEachSoundRecord calls nothing.
    if (headers.empty())
        return {};
    std::sort(headers.begin(), headers.end(),
              [](const auto& a, const auto& b) { return a.first.index < b.first.index; });
    // Once sorted, two segments with the same number are neighbours, so comparing each with the
    // one before finds every duplicate.
    for (std::size_t i = 1; i < headers.size(); ++i)
        if (!SameTrace(headers[0].first, headers[i].first) ||
            headers[i - 1].first.index == headers[i].first.index)
            return {"it does not belong with " + headers[0].second->fileName,
                    headers[i].second->fileName};
    // The last generation resumes the trace files at sizes they once had;
    // the segments before it were rendered already and are only left over.
    std::size_t start = headers.size();
    // The last match wins: of segments 3, 4, 5 and 6 with generations starting at 3 and 5, start
    // ends as 2 and rendering resumes at segment 5.
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i].first.generationStart == 1)
            start = i;
    if (start == headers.size())
        return {"no segment starts a generation", headers[0].second->fileName};
    const SegmentHeader& first = headers[start].first;
    const std::string& firstName = headers[start].second->fileName;
    if (first.resumeTextSize > files.text || first.resumePcapSize > files.pcap)
        return {"it resumes trace files longer than they are", firstName};
    if (std::string why = CheckCarry(*headers[start].second, first); !why.empty())
        return {why, firstName};
    JournalVerdict verdict;
    verdict.headersSound = true;
    verdict.resumeSegment = first.index;
    // Stops after the first segment with damage, as the verdict has room for one place. Later
    // segments stay unwalked, and Before keeps readers out of them.
    for (std::size_t i = start; i < headers.size() && verdict.Sound(); ++i)
        CheckRecords(*headers[i].second, headers[i].first, verdict);
    return verdict;
}

namespace {

std::string CheckTableHeader(const CallTableHeader& header, std::uint64_t size,
                             const SegmentHeader& trace) {
    if (std::memcmp(header.magic, CallTableMagic, sizeof header.magic) != 0)
        return "it does not start as a call table";
    // The slot count and size come from the table, not from this build's constants, so a table of
    // other dimensions is still read. The product is taken in 64 bits; with 64 slots of 8192 bytes
    // the file must hold at least 256 + 524288 = 524544 bytes.
    if (header.slotCount == 0 || header.slotCount > 4096 ||
        header.slotSize < CallSlotRecordOffset + sizeof(RecordHeader) || header.slotSize > 65536 ||
        header.slotSize % 8 != 0 ||
        CallTableHeaderSize + std::uint64_t{header.slotCount} * header.slotSize > size)
        return "its " + Number(header.slotCount) + " slots of " + Number(header.slotSize) +
               " bytes do not fit";
    if (!std::memchr(header.baseName, '\0', sizeof header.baseName) ||
        std::strncmp(header.baseName, trace.baseName, sizeof header.baseName) != 0)
        return "its trace name is not its journal's";
    return {};
}

// A slot's entry record, as its call left it on the way in.
std::string CheckEntry(const SegmentHeader& trace, const unsigned char* record,
                       std::uint32_t room) {
    // The room is at least a record header's, by the table header's check of slotSize. A slot of
    // 8192 bytes leaves 8184 for the record.
    const auto header = Read<RecordHeader>(record);
    if (header.size < sizeof header || header.size > room || header.size % 8 != 0)
        return "its record's size " + Number(header.size) + " does not fit";
    if (header.committed != CommittedMark || !IsEntryKind(header.kind))
        return "it holds no call's entry";
    if (!TimesWithinTrace(trace, header))
        return "its record's time is not the trace's";
    return CheckItems(record, header.size);
}

} // namespace

// A bad header gives up the whole table, a bad slot only itself: the other calls in flight are
// still returned.
CallTableContents CheckCallTable(const unsigned char* data, std::uint64_t size,
                                 const SegmentHeader& trace) {
    if (size < CallTableHeaderSize)
        return {{}, "it is shorter than its header"};
    const auto header = Read<CallTableHeader>(data);
    if (std::string why = CheckTableHeader(header, size, trace); !why.empty())
        return {{}, why};
    CallTableContents contents;
    for (std::uint32_t slot = 0; slot < header.slotCount; ++slot) {
        const unsigned char* at =
            data + CallTableHeaderSize + std::uint64_t{slot} * header.slotSize;
        // Masks off the use count: a state word of 14 is the third use in state 2, in flight. Free
        // slots and those still being written are passed over without a reason.
        if ((Read<std::uint32_t>(at) & CallSlotStateMask) !=
            static_cast<std::uint32_t>(CallSlotState::InFlight))
            continue;
        const unsigned char* record = at + CallSlotRecordOffset;
        if (std::string why = CheckEntry(trace, record, header.slotSize - CallSlotRecordOffset);
            !why.empty()) {
            // Only the first bad slot is reported; later ones are skipped without a word.
            if (contents.reason.empty())
                contents.reason = "slot " + Number(slot) + ": " + why;
            continue;
        }
        // Copies the record, as long as its checked size says, so the entries stay valid after the
        // table's bytes are gone.
        contents.entries.emplace_back(reinterpret_cast<const char*>(record),
                                      Read<RecordHeader>(record).size);
    }
    return contents;
}

const SegmentBytes* GenerationStart(const std::vector<SegmentBytes>& segments,
                                    const JournalVerdict& verdict) {
    // Sound headers mean that CheckJournal found every segment long enough for a SegmentHeader, so
    // the reads below need no size check. The result points into the caller's vector and lives no
    // longer than it.
    if (!verdict.headersSound)
        return nullptr;
    for (const SegmentBytes& segment : segments)
        if (Read<SegmentHeader>(segment.data).index == verdict.resumeSegment)
            return &segment;
    return nullptr;
}

void ForEachSoundRecord(std::vector<SegmentBytes> segments, const JournalVerdict& verdict,
                        const std::function<bool(const RecordHeader&)>& render) {
    if (!verdict.headersSound)
        return;
    // The vector was taken by value, so the caller's order is kept; only the names and pointers
    // are copied, not the segments' bytes.
    std::sort(segments.begin(), segments.end(), [](const SegmentBytes& a, const SegmentBytes& b) {
        return Read<SegmentHeader>(a.data).index < Read<SegmentHeader>(b.data).index;
    });
    for (const SegmentBytes& segment : segments) {
        const auto header = Read<SegmentHeader>(segment.data);
        if (header.index < verdict.resumeSegment)
            continue; // left over from before the generation, rendered already
        for (std::uint64_t at = header.headerSize; segment.size - at >= sizeof(RecordHeader);) {
            // Asked before the record is read. With damage at offset 1200 of segment 5, the record
            // at 1100 is rendered, and reaching 1200 ends the whole walk, later segments included.
            if (!verdict.Before(header.index, at))
                return;
            const auto record = Read<RecordHeader>(segment.data + at);
            if (record.size < sizeof record || record.size == EndOfSegment ||
                record.size > segment.size - at)
                break; // the segment's end
            // render gets the record where it lies in the segment, so its items can be followed
            // from the reference, which is valid only as long as those bytes are. An unfinished
            // record is stepped over by its size and doesn't end the walk.
            if (record.committed == CommittedMark &&
                !render(*reinterpret_cast<const RecordHeader*>(segment.data + at)))
                return;
            at += record.size;
        }
    }
}
