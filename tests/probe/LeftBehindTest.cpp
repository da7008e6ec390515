// A journal a killed process left behind is input from disk: damaged, it is
// set aside with a line saying why, and neither the process that meets it
// nor its files outside the trace folder are touched.

#include "TraceFixture.h"
#include "support/RunProgram.h"
#include "probe/capture/CallTable.h"
#include "probe/journal/core/CarriedSummary.h"
#include "probe/journal/core/JournalCheck.h"
#include "platform/ProcessCreation.h"
#include "probe/leftbehind/LeftBehind.h"
#include "probe/render/TraceFiles.h"
#include "probe/render/core/TracePcap.h"
#include "probe/journal/core/TraceRecord.h"
#include "probe/render/core/TraceText.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The trace folder's files, by name.
using FolderFiles = std::map<std::string, std::string>;

template <typename T> T Get(const std::string& bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <typename T> void Set(std::string& bytes, std::size_t at, T value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

std::size_t FirstRecord(const std::string& segment) {
    return Get<std::uint32_t>(segment, offsetof(SegmentHeader, headerSize));
}

// Where the first item of the type starts, walking the records as written.
std::size_t FirstItem(const std::string& segment, ItemType type) {
    for (std::size_t at = FirstRecord(segment); at + sizeof(RecordHeader) <= segment.size();) {
        const auto record = Get<RecordHeader>(segment, at);
        if (record.size == 0 || record.size == EndOfSegment)
            break;
        std::size_t item = at + sizeof record;
        for (std::uint16_t i = 0; i < record.itemCount; ++i) {
            const auto header = Get<ItemHeader>(segment, item);
            if (header.type == static_cast<std::uint16_t>(type))
                return item;
            item += sizeof header + Padded(header.length);
        }
        at += record.size;
    }
    ADD_FAILURE() << "the killed session's journal has no such item";
    return 0;
}

void SetBaseName(std::string& segment, const std::string& name) {
    char field[sizeof SegmentHeader::baseName] = {};
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
    std::memcpy(&segment[offsetof(SegmentHeader, baseName)], field, sizeof field);
}

// An item's header and payload, padded.
std::string Item(ItemType type, const std::string& payload, ItemRole role = ItemRole{}) {
    const ItemHeader header = {static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(role),
                               static_cast<std::uint32_t>(payload.size())};
    std::string item(reinterpret_cast<const char*>(&header), sizeof header);
    item += payload;
    item.resize(sizeof header + Padded(static_cast<std::uint32_t>(payload.size())), '\0');
    return item;
}

// A record of the header's kind and times with these items.
std::string RecordOf(RecordHeader header, const std::vector<std::string>& items) {
    std::string body;
    for (const std::string& item : items)
        body += item;
    header.itemCount = static_cast<std::uint16_t>(items.size());
    header.size = static_cast<std::uint32_t>(sizeof header + body.size());
    header.committed = CommittedMark;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

// The segment's carry slot holds a carry record of these items, timed as
// its first record.
void SetCarry(std::string& segment, const std::vector<std::string>& items) {
    RecordHeader carry = Get<RecordHeader>(segment, FirstRecord(segment));
    carry.kind = TraceCarryKind;
    carry.present = 0;
    const std::string record = RecordOf(carry, items);
    std::memcpy(&segment[CarrySlotOffset], record.data(), record.size());
}

enum class Outcome {
    SetAside,         // the headers failed: nothing rendered
    RenderedToDamage, // rendered up to a damaged record, then set aside
    Completed,        // nothing damaged: completed as usual
};

struct Damage {
    const char* name;
    void (*apply)(FolderFiles& files, const std::string& segment);
    const char* reason; // what the line about it says
    Outcome outcome;
};

std::string& Seg(FolderFiles& files, const std::string& segment) {
    return files[segment];
}

const Damage Damages[] = {
    {"zero clock rate",
     [](FolderFiles& f, const std::string& s) {
         Set<std::int64_t>(Seg(f, s), offsetof(SegmentHeader, ticksPerSecond), 0);
     },
     "clock rate 0 ", Outcome::SetAside},
    {"negative clock rate",
     [](FolderFiles& f, const std::string& s) {
         Set<std::int64_t>(Seg(f, s), offsetof(SegmentHeader, ticksPerSecond), -10000000);
     },
     "clock rate -10000000 ", Outcome::SetAside},
    {"a start before the counter's 0",
     [](FolderFiles& f, const std::string& s) {
         Set<std::int64_t>(Seg(f, s), offsetof(SegmentHeader, startTicks), -1);
     },
     "start ticks -1 are not a counter's", Outcome::SetAside},
    {"a trace name that climbs out of the folder",
     [](FolderFiles& f, const std::string& s) { SetBaseName(Seg(f, s), "..\\..\\escaped"); },
     "trace name is not the one its file name gives", Outcome::SetAside},
    {"a trace name not its file's",
     [](FolderFiles& f, const std::string& s) {
         SetBaseName(Seg(f, s), "20000101-000000-other-1");
     },
     "trace name is not the one its file name gives", Outcome::SetAside},
    {"an unterminated trace name",
     [](FolderFiles& f, const std::string& s) {
         SetBaseName(Seg(f, s), std::string(sizeof SegmentHeader::baseName, 'a'));
     },
     "trace name is not terminated", Outcome::SetAside},
    {"a header size beyond the file",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(Seg(f, s), offsetof(SegmentHeader, headerSize),
                            static_cast<std::uint32_t>(Seg(f, s).size() + 8));
     },
     "header size", Outcome::SetAside},
    {"an unaligned header size",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(Seg(f, s), offsetof(SegmentHeader, headerSize),
                            static_cast<std::uint32_t>(FirstRecord(Seg(f, s)) + 4));
     },
     "header size", Outcome::SetAside},
    {"a capacity beyond the file",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint64_t>(Seg(f, s), offsetof(SegmentHeader, capacity), Seg(f, s).size() * 2);
     },
     "capacity", Outcome::SetAside},
    {"a number not its file's",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint64_t>(Seg(f, s), offsetof(SegmentHeader, index), 777);
     },
     "number 777 ", Outcome::SetAside},
    {"a cut file",
     [](FolderFiles& f, const std::string& s) { Seg(f, s).resize(Seg(f, s).size() / 2); },
     "capacity", Outcome::SetAside},
    {"a file shorter than a header",
     [](FolderFiles& f, const std::string& s) { Seg(f, s).resize(100); },
     "shorter than a segment header", Outcome::SetAside},
    {"a segment of another process",
     [](FolderFiles& f, const std::string& s) {
         std::string other = Seg(f, s);
         Set<std::uint64_t>(other, offsetof(SegmentHeader, index), 99);
         Set<std::uint32_t>(other, offsetof(SegmentHeader, processId), 1);
         f[s.substr(0, s.rfind('-') + 1) + "000099"] = other;
     },
     "does not belong with", Outcome::SetAside},
    {"trace files shorter than the journal resumes",
     [](FolderFiles& f, const std::string& s) {
         f.erase(s.substr(0, s.rfind(".journal-")) + ".txt");
     },
     "resumes trace files longer than they are", Outcome::SetAside},
    {"a record size beyond the segment",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(Seg(f, s), FirstRecord(Seg(f, s)),
                            static_cast<std::uint32_t>(Seg(f, s).size()));
     },
     "a record's size", Outcome::RenderedToDamage},
    {"a record size near 2^32",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(Seg(f, s), FirstRecord(Seg(f, s)), 0xFFFFFFF8u);
     },
     "a record's size 4294967288 ", Outcome::RenderedToDamage},
    {"an unknown record kind",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint16_t>(Seg(f, s), FirstRecord(Seg(f, s)) + offsetof(RecordHeader, kind),
                            0x300);
     },
     "unknown kind 768 ", Outcome::RenderedToDamage},
    {"a record time centuries from the trace's start",
     [](FolderFiles& f, const std::string& s) {
         Set<std::int64_t>(Seg(f, s), FirstRecord(Seg(f, s)) + offsetof(RecordHeader, endTicks),
                           INT64_MAX);
     },
     "a record's time is not the trace's", Outcome::RenderedToDamage},
    {"a record time before the counter's 0",
     [](FolderFiles& f, const std::string& s) {
         Set<std::int64_t>(Seg(f, s), FirstRecord(Seg(f, s)) + offsetof(RecordHeader, startTicks),
                           -1);
     },
     "a record's time is not the trace's", Outcome::RenderedToDamage},
    {"a huge item count",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint16_t>(Seg(f, s), FirstRecord(Seg(f, s)) + offsetof(RecordHeader, itemCount),
                            0xFFFF);
     },
     "item count 65535 ", Outcome::RenderedToDamage},
    {"a message item shorter than its fields",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(
             Seg(f, s), FirstItem(Seg(f, s), ItemType::Message) + offsetof(ItemHeader, length), 8);
     },
     "shorter than its fields", Outcome::RenderedToDamage},
    {"an item length near 2^32",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(Seg(f, s),
                            FirstItem(Seg(f, s), ItemType::Message) + offsetof(ItemHeader, length),
                            0xFFFFFFF0u);
     },
     "length 4294967280 does not fit", Outcome::RenderedToDamage},
    {"a fault item of another size",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint16_t>(Seg(f, s),
                            FirstItem(Seg(f, s), ItemType::Message) + offsetof(ItemHeader, type),
                            static_cast<std::uint16_t>(ItemType::Fault));
     },
     "a fault item is not a fault's size", Outcome::RenderedToDamage},
    {"a carried call whose record is longer than its item",
     [](FolderFiles& f, const std::string& s) {
         RecordHeader held = {};
         held.size = 2 * sizeof held;
         held.committed = CommittedMark;
         held.kind = TraceEntryKind;
         const ItemHeader item = {static_cast<std::uint16_t>(ItemType::Held), 0, sizeof held};
         RecordHeader carry = held;
         carry.size = sizeof carry + sizeof item + sizeof held;
         carry.kind = TraceCarryKind;
         carry.itemCount = 1;
         Set(Seg(f, s), CarrySlotOffset, carry);
         Set(Seg(f, s), CarrySlotOffset + sizeof carry, item);
         Set(Seg(f, s), CarrySlotOffset + sizeof carry + sizeof item, held);
     },
     "no run, channel or call in flight", Outcome::SetAside},
    // A note said inside a call not back yet is held until the call's line,
    // and carried so while a new generation starts.
    {"a carried note said in a call",
     [](FolderFiles& f, const std::string& s) {
         RecordHeader note = Get<RecordHeader>(Seg(f, s), FirstRecord(Seg(f, s)));
         note.kind = TraceNoteKind;
         note.present = NoteInCallBit;
         const std::string held =
             RecordOf(note, {Item(ItemType::Text, "The adapter's process ended", ItemRole::Note)});
         SetCarry(Seg(f, s), {Item(ItemType::Held, held)});
     },
     "", Outcome::Completed},
    {"a carried adapter name longer than the library writes",
     [](FolderFiles& f, const std::string& s) {
         SetCarry(Seg(f, s), {Item(ItemType::Adapter, std::string(MaxCarriedAdapterText + 1, 'a'),
                                   ItemRole::Name)});
     },
     "no run, channel or call in flight", Outcome::SetAside},
    {"a carry record longer than its slot",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(Seg(f, s), CarrySlotOffset, 0xFFFFFFF8u);
     },
     "carry record does not fit", Outcome::SetAside},
    {"a carry record shorter than a record",
     [](FolderFiles& f, const std::string& s) {
         Set<std::uint32_t>(Seg(f, s), CarrySlotOffset, 8);
     },
     "carry record does not fit", Outcome::SetAside},
    {"random bytes over the records",
     [](FolderFiles& f, const std::string& s) {
         std::mt19937 random(1);
         for (std::size_t at = FirstRecord(Seg(f, s)); at < FirstRecord(Seg(f, s)) + 4096; ++at)
             Seg(f, s)[at] = static_cast<char>(random());
     },
     " at offset ", Outcome::RenderedToDamage},
    {"a sound record larger than the library writes",
     [](FolderFiles& f, const std::string& s) {
         // A read that returned 1250 messages of 4128 bytes: 5 MB in one record.
         std::string& bytes = Seg(f, s);
         const std::size_t at = FirstRecord(bytes);
         RecordHeader record = Get<RecordHeader>(bytes, at);
         const std::uint32_t item = ItemSize(sizeof(MessageFields) + PassThruMaxData);
         record.kind = static_cast<std::uint16_t>(J2534Function::PassThruReadMsgs);
         record.itemCount = 1250;
         record.size = sizeof record + record.itemCount * item;
         record.committed = CommittedMark;
         Set(bytes, at, record);
         const MessageFields fields = {ISO15765, 0, 0, 0, PassThruMaxData, PassThruMaxData};
         const ItemHeader header = {static_cast<std::uint16_t>(ItemType::Message),
                                    static_cast<std::uint16_t>(ItemRole::Received),
                                    static_cast<std::uint32_t>(sizeof fields) + PassThruMaxData};
         for (std::size_t i = 0, to = at + sizeof record; i < record.itemCount; ++i, to += item) {
             Set(bytes, to, header);
             Set(bytes, to + sizeof header, fields);
         }
         Set<std::uint32_t>(bytes, at + record.size, 0);
     },
     "a record's size 5200064 does not fit", Outcome::RenderedToDamage},
    {"an empty segment beside it",
     [](FolderFiles& f, const std::string& s) { f[s.substr(0, s.rfind('-') + 1) + "000099"] = ""; },
     "", Outcome::Completed},
    // What a kill leaves while a rendered segment is cleared for reuse.
    {"a segment partly cleared under its clearing name beside it",
     [](FolderFiles& f, const std::string& s) {
         std::string clearing = Seg(f, s);
         std::fill_n(clearing.begin(), FirstRecord(clearing), '\0'); // its records not yet
         f[s.substr(0, s.rfind(".journal-")) + ClearingSegmentSuffix] = clearing;
     },
     "", Outcome::Completed},
    {"a cleared segment numbered as the next spare beside it",
     [](FolderFiles& f, const std::string& s) {
         f[s.substr(0, s.rfind('-') + 1) + "000099"] = std::string(Seg(f, s).size(), '\0');
     },
     "", Outcome::Completed},
};

// Where the Summary item of a segment's carry record starts, or 0.
std::size_t CarriedSummaryItem(const std::string& segment) {
    if (segment.size() < CarrySlotOffset + sizeof(RecordHeader))
        return 0;
    const auto carry = Get<RecordHeader>(segment, CarrySlotOffset);
    if (carry.kind != TraceCarryKind)
        return 0;
    std::size_t item = CarrySlotOffset + sizeof carry;
    for (std::uint16_t i = 0; i < carry.itemCount && item + sizeof(ItemHeader) <= segment.size();
         ++i) {
        const auto header = Get<ItemHeader>(segment, item);
        if (header.type == static_cast<std::uint16_t>(ItemType::Summary))
            return item;
        item += sizeof header + Padded(header.length);
    }
    return 0;
}

template <typename T> void SetInSummary(std::string& segment, std::size_t field, T value) {
    Set<T>(segment, CarriedSummaryItem(segment) + sizeof(ItemHeader) + field, value);
}

// A generation's carried summary that its tables can't hold: the whole
// journal is set aside, the trace stays as the killed process left it.
const Damage CarryDamages[] = {
    {"more units than the table holds",
     [](FolderFiles& f, const std::string& s) {
         SetInSummary<std::uint32_t>(Seg(f, s), offsetof(CarriedSummary, unitCount),
                                     SummaryUnits + 1);
     },
     "its carry record's summary does not fit", Outcome::SetAside},
    {"a channel count near 2^32",
     [](FolderFiles& f, const std::string& s) {
         SetInSummary<std::uint32_t>(Seg(f, s), offsetof(CarriedSummary, channelCount),
                                     0xFFFFFFFFu);
     },
     "its carry record's summary does not fit", Outcome::SetAside},
    // The killed session spoke to no control unit: one is counted in.
    {"a unit with more services than its table holds",
     [](FolderFiles& f, const std::string& s) {
         SetInSummary<std::uint32_t>(Seg(f, s), offsetof(CarriedSummary, unitCount), 1);
         SetInSummary<std::uint32_t>(
             Seg(f, s), offsetof(CarriedSummary, units) + offsetof(SummaryUnit, serviceCount),
             0x80000000u);
     },
     "its carry record's summary does not fit", Outcome::SetAside},
    {"a request longer than its bytes",
     [](FolderFiles& f, const std::string& s) {
         SetInSummary<std::uint32_t>(Seg(f, s), offsetof(CarriedSummary, unitCount), 1);
         SetInSummary<std::uint8_t>(Seg(f, s),
                                    offsetof(CarriedSummary, units) +
                                        offsetof(SummaryUnit, slowest) +
                                        offsetof(SummaryRequest, size),
                                    0xFF);
     },
     "its carry record's summary does not fit", Outcome::SetAside},
    {"a summary item shorter than a summary",
     [](FolderFiles& f, const std::string& s) {
         std::string& bytes = Seg(f, s);
         Set<std::uint32_t>(bytes, CarriedSummaryItem(bytes) + offsetof(ItemHeader, length),
                            sizeof(CarriedSummary) - 8);
     },
     "its carry record's summary does not fit", Outcome::SetAside},
};

class LeftBehindTest : public TraceTest {
protected:
    static std::string DamagedDir() { return JournalsDir() + "Damaged\\"; }
    // Journals and tables of calls in flight live apart from the traces.
    static bool IsWorkingFile(const std::string& name) {
        return name.find(".journal-") != std::string::npos ||
               (name.size() > 6 && name.compare(name.size() - 6, 6, ".calls") == 0);
    }

    static void Place(const FolderFiles& files) {
        ClearTraces();
        for (const auto& [name, bytes] : files)
            std::ofstream((IsWorkingFile(name) ? JournalsDir() : TracesDir()) + name,
                          std::ios::binary)
                << bytes;
    }

    // The files a killed session through the device left, and its segment
    // that has records.
    FolderFiles Killed(std::string& segment) { return KilledBy(" --killed", segment, false); }

    // The same for a mode of the client's; with carried, the segment whose
    // carry record holds a summary.
    FolderFiles KilledBy(const std::string& mode, std::string& segment, bool carried) {
        RunClient(DeviceArgument() + mode, 3);
        FolderFiles files;
        for (const std::string& name : Files("*"))
            files[name] = Bytes(name);
        for (const std::string& name : JournalFiles("*")) {
            files[name] = BytesIn(JournalsDir(), name);
            if (name.find(".journal-") != std::string::npos &&
                files[name].compare(0, sizeof JournalMagic, JournalMagic, sizeof JournalMagic) ==
                    0 &&
                (!carried || CarriedSummaryItem(files[name]) != 0))
                segment = name;
        }
        return files;
    }

    // A killed session's files, placed with its journal's clock rate zeroed,
    // so that the journal fails its checks; its segment's name.
    std::string PlaceKilledWithoutClock() {
        std::string segment;
        FolderFiles files = Killed(segment);
        if (!segment.empty())
            Set<std::int64_t>(Seg(files, segment), offsetof(SegmentHeader, ticksPerSecond), 0);
        Place(files);
        return segment;
    }

    // Files the trace's name may have put above the trace folder.
    static std::vector<std::string> Strays() {
        std::vector<std::string> found;
        for (const std::string& folder : {ProductFolder() + "\\", ProductFolder() + "\\..\\"})
            for (const char* pattern : {"*.txt", "*.pcapng"}) {
                WIN32_FIND_DATAA data;
                const HANDLE search = FindFirstFileA((folder + pattern).c_str(), &data);
                if (search == INVALID_HANDLE_VALUE)
                    continue;
                do
                    found.push_back(folder + data.cFileName);
                while (FindNextFileA(search, &data));
                FindClose(search);
            }
        return found;
    }

    // What a completion of the damaged journal leaves, after it by whoever.
    static void ExpectDealtWith(const Damage& damage, const std::string& segment) {
        const std::string trace = segment.substr(0, segment.rfind(".journal-"));
        EXPECT_TRUE(JournalFiles(trace + ".journal-*").empty()) << "it is met again next time";
        const bool setAside =
            GetFileAttributesA((DamagedDir() + segment).c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(setAside, damage.outcome != Outcome::Completed);
        EXPECT_EQ(Strays(), std::vector<std::string>());
    }

    static void ExpectKilledTrace(const Damage& damage, const std::string& segment) {
        const std::string text = Contents(segment.substr(0, segment.rfind(".journal-")) + ".txt");
        const bool completed = text.find("trace completed later") != std::string::npos;
        const bool toDamage = text.find("trace completed up to the damage") != std::string::npos;
        EXPECT_EQ(completed, damage.outcome == Outcome::Completed) << text;
        EXPECT_EQ(toDamage, damage.outcome == Outcome::RenderedToDamage) << text;
    }
};

TEST_F(LeftBehindTest, ADamagedJournalIsSetAsideAndChangesNoResult) {
    const std::string direct = RunClient(LoopbackArgument());
    std::string segment;
    const FolderFiles killed = Killed(segment);
    ASSERT_FALSE(segment.empty()) << "the killed session left no journal";
    for (const Damage& damage : Damages) {
        SCOPED_TRACE(damage.name);
        FolderFiles files = killed;
        damage.apply(files, segment);

        // Completed here, the notes for the current trace say which and why.
        Place(files);
        const std::vector<std::string> notes = RenderLeftBehind(JournalsDir(), TracesDir());
        if (damage.outcome == Outcome::Completed) {
            EXPECT_EQ(notes, std::vector<std::string>());
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find(segment), std::string::npos) << notes[0];
            EXPECT_NE(notes[0].find(damage.reason), std::string::npos) << notes[0];
            EXPECT_NE(notes[0].find("set aside in Journals\\Damaged\\"), std::string::npos)
                << notes[0];
        }
        ExpectDealtWith(damage, segment);
        ExpectKilledTrace(damage, segment);

        // Met by the next sessions through the device, which complete it on a
        // thread of their own: a short session may end first and leave it to
        // the next, but nothing it does changes a result or leaves the folder.
        Place(files);
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ(RunClient(DeviceArgument()), direct) << "run " << run;
        EXPECT_EQ(Strays(), std::vector<std::string>());
    }
}

TEST_F(LeftBehindTest, ADamagedCarriedSummaryIsSetAsideAndChangesNoResult) {
    std::string segment;
    const FolderFiles killed = KilledBy(" --killed-mid-run", segment, true);
    ASSERT_FALSE(segment.empty()) << "no segment carries a summary";
    for (const Damage& damage : CarryDamages) {
        SCOPED_TRACE(damage.name);
        FolderFiles files = killed;
        damage.apply(files, segment);
        Place(files);
        const std::vector<std::string> notes = RenderLeftBehind(JournalsDir(), TracesDir());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(segment), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find(damage.reason), std::string::npos) << notes[0];
        ExpectDealtWith(damage, segment);
        ExpectKilledTrace(damage, segment);
    }
    // Met by a session through the device, it changes none of its results.
    FolderFiles files = killed;
    CarryDamages[0].apply(files, segment);
    Place(files);
    EXPECT_EQ(RunClient(DeviceArgument()), RunClient(LoopbackArgument()));
    EXPECT_EQ(Strays(), std::vector<std::string>());
}

// A call the application's handler took over, in a killed session's
// journal, passes the checks and is shown as the live trace shows it.
TEST_F(LeftBehindTest, ACallTakenOverIsShownInTheCompletedTrace) {
    std::string segment;
    FolderFiles files = Killed(segment);
    ASSERT_FALSE(segment.empty()) << "the killed session left no journal";
    std::string& bytes = Seg(files, segment);
    // The first call's return record becomes the record of a call taken over.
    std::size_t at = FirstRecord(bytes);
    while (at + sizeof(RecordHeader) <= bytes.size()) {
        const auto record = Get<RecordHeader>(bytes, at);
        if (record.size < sizeof record || record.size == EndOfSegment)
            at = bytes.size();
        else if (record.kind < static_cast<std::uint16_t>(J2534Function::Count))
            break;
        else
            at += record.size;
    }
    ASSERT_LE(at + sizeof(RecordHeader), bytes.size()) << "no call recorded";
    const auto call = Get<RecordHeader>(bytes, at);
    Set<std::uint16_t>(bytes, at + offsetof(RecordHeader, kind),
                       static_cast<std::uint16_t>(TraceUnwoundKind + call.kind));
    Place(files);
    EXPECT_EQ(RenderLeftBehind(JournalsDir(), TracesDir()), std::vector<std::string>());
    const std::string text = Contents(segment.substr(0, segment.rfind(".journal-")) + ".txt");
    EXPECT_NE(text.find(") -> did not return: the application's handler took over ["),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("trace completed later"), std::string::npos) << text;
}

// The line about a journal set aside reaches the trace of the process that
// met it, and that trace is complete.
TEST_F(LeftBehindTest, TheLineAboutASetAsideJournalIsInTheCurrentTrace) {
    const std::string segment = PlaceKilledWithoutClock();
    ASSERT_FALSE(segment.empty());
    RunClient(DeviceArgument() + " --linger");
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    std::string current;
    for (const std::string& name : Files("*-j2534_client-*.txt"))
        if (Contents(name).find("failed its checks") != std::string::npos)
            current = Contents(name);
    EXPECT_NE(current.find(
                  "A journal left behind failed its checks (" + segment +
                  ": its clock rate 0 is not a clock's) and was set aside in Journals\\Damaged\\."),
              std::string::npos)
        << current;
    EXPECT_EQ(current.find("ended before it closed its devices"), std::string::npos);
}

// An earlier release kept its journals in the trace folder itself: they are
// completed all the same, and their traces stay where they are.
TEST_F(LeftBehindTest, AJournalInTheTraceFolderIsCompletedToo) {
    std::string segment;
    FolderFiles files = Killed(segment);
    ASSERT_FALSE(segment.empty());
    ClearTraces();
    for (const auto& [name, bytes] : files)
        std::ofstream(TracesDir() + name, std::ios::binary) << bytes;
    EXPECT_EQ(CompleteAllLeftBehind(JournalsDir(), TracesDir()), std::vector<std::string>());
    EXPECT_TRUE(Files("*.journal-*").empty());
    EXPECT_TRUE(Files("*.calls").empty());
    const std::string trace = segment.substr(0, segment.rfind(".journal-"));
    EXPECT_NE(Contents(trace + ".txt").find("trace completed later"), std::string::npos);
}

// A journal whose process still runs is its own, even where it can be opened.
TEST_F(LeftBehindTest, AJournalOfARunningProcessIsLeftAlone) {
    std::string segment;
    FolderFiles files = Killed(segment);
    ASSERT_FALSE(segment.empty());
    for (auto& [name, bytes] : files)
        if (name.find(".journal-") != std::string::npos && bytes.size() >= sizeof(SegmentHeader)) {
            Set<std::uint32_t>(bytes, offsetof(SegmentHeader, processId), GetCurrentProcessId());
            Set<std::uint64_t>(bytes, offsetof(SegmentHeader, processCreation),
                               ProcessCreation(GetCurrentProcess()));
        }
    Place(files);
    const std::string trace = segment.substr(0, segment.rfind(".journal-"));
    const std::string text = Contents(trace + ".txt");
    EXPECT_EQ(RenderLeftBehind(JournalsDir(), TracesDir()), std::vector<std::string>());
    EXPECT_EQ(JournalFiles(segment), std::vector<std::string>{segment});
    EXPECT_EQ(Contents(trace + ".txt"), text);
}

// The renderers stand on their own: an item that does not fit, or is no
// message where one is expected, is passed over, whoever gave the record.
TEST(LeftBehindRenderers, PassOverItemsThatDoNotFitOrAreNoMessage) {
    struct HostileItem {
        const char* name;
        ItemType type;
        std::uint32_t length;
    };
    const HostileItem items[] = {
        {"a message shorter than its fields", ItemType::Message, 8},
        {"a text where a message goes", ItemType::Text, 4},
        {"a length near 2^32", ItemType::Message, 0xFFFFFFF0u},
        {"a length whose padding wraps", ItemType::Bytes, 0xFFFFFFF9u},
    };
    const TraceClock clock = {1000000, 0, 116444736000000000ull};
    RecordHeader connect = {};
    connect.size = sizeof connect;
    connect.committed = CommittedMark;
    connect.kind = static_cast<std::uint16_t>(J2534Function::PassThruConnect);
    connect.present = 0x1F;
    connect.args[1] = ISO15765;
    connect.args[4] = 5;
    for (const HostileItem& hostile : items) {
        SCOPED_TRACE(hostile.name);
        // The record, then bytes a reader past the item would find.
        std::vector<std::uint64_t> memory(64, 0x4141414141414141ull);
        RecordHeader write = {};
        write.size = sizeof write + sizeof(ItemHeader) + 8;
        write.committed = CommittedMark;
        write.kind = static_cast<std::uint16_t>(J2534Function::PassThruWriteMsgs);
        write.itemCount = 1;
        write.present = 0xF;
        write.args[0] = 5;
        const ItemHeader item = {static_cast<std::uint16_t>(hostile.type),
                                 static_cast<std::uint16_t>(ItemRole::Sent), hostile.length};
        std::memcpy(memory.data(), &write, sizeof write);
        std::memcpy(reinterpret_cast<char*>(memory.data()) + sizeof write, &item, sizeof item);
        const auto& record = *reinterpret_cast<const RecordHeader*>(memory.data());

        std::string text, pcap;
        TraceText textRenderer(text, clock);
        TracePcap pcapRenderer(pcap, clock, 0);
        pcapRenderer.Render(connect);
        const std::size_t interfaceBlocks = pcap.size();
        textRenderer.Render(record);
        pcapRenderer.Render(record);
        EXPECT_NE(text.find("PassThruWriteMsgs("), std::string::npos) << text;
        EXPECT_EQ(text.find("Data="), std::string::npos) << text;
        EXPECT_EQ(text.find("41 41"), std::string::npos) << text;
        EXPECT_EQ(pcap.size(), interfaceBlocks) << "no packet from it";
    }
}

// The search finds any name with ".journal-" in it; only a segment's own
// name gives a trace name and a number.
TEST(LeftBehindNames, OnlyASegmentsOwnNameGivesTraceAndNumber) {
    struct NameCase {
        const char* fileName;
        bool segment;
        const char* trace;
        std::uint64_t index;
    };
    const NameCase cases[] = {
        {"20240102-030405-app-12.journal-000003", true, "20240102-030405-app-12", 3},
        {"a.journal-b.journal-1234567", true, "a.journal-b", 1234567},
        {"a.journal-000001.damaged", false, "", 0},
        {"a.journal-", false, "", 0},
        {".journal-000001", false, "", 0},
        {"a.journal-+1", false, "", 0},
        {"a.journal- 1", false, "", 0},
        {"a.journal-99999999999999999999", false, "", 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.fileName);
        std::string trace;
        std::uint64_t index = 0;
        ASSERT_EQ(ParseSegmentName(c.fileName, trace, index), c.segment);
        if (c.segment) {
            EXPECT_EQ(trace, c.trace);
            EXPECT_EQ(index, c.index);
        }
    }
}

// The counter counts up from 0, and a trace's times lie within ten years of
// its start: a start or a record time no counter gives is damage, whatever
// the clock would make of it. A call begun just before another thread
// started the trace may still return after it.
TEST(LeftBehindChecks, TimesNoCounterGivesAreDamage) {
    constexpr std::int64_t Start = 50000000000000; // 58 days in at 10 MHz
    struct TimeCase {
        const char* name;
        std::int64_t startTicks, recordTicks;
        const char* reason; // how the verdict's reason begins; "" when sound
        bool headersSound;
    };
    const TimeCase cases[] = {
        {"a record after the start", Start, Start + 10000000, "", true},
        {"a call begun a second before the start", Start, Start - 10000000, "", true},
        {"a start at the counter's 0", 0, 0, "", true},
        {"a start before the counter's 0", -1, 0, "its start ticks -1 are not a counter's", false},
        {"a start at the lowest ticks", INT64_MIN, 0,
         "its start ticks -9223372036854775808 are not a counter's", false},
        {"a start at the highest ticks", INT64_MAX, 0, "a record's time is not the trace's", true},
        {"a record before the counter's 0", Start, -1, "a record's time is not the trace's", true},
        {"a record at the lowest ticks", 0, INT64_MIN, "a record's time is not the trace's", true},
        {"a record at the highest ticks", 0, INT64_MAX, "a record's time is not the trace's", true},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentHeader header = {};
        std::memcpy(header.magic, JournalMagic, sizeof header.magic);
        header.headerSize = CarrySlotOffset; // no carry slot
        header.index = 1;
        header.generationStart = 1;
        header.ticksPerSecond = 10000000;
        header.startTicks = c.startTicks;
        std::strcpy(header.baseName, "clock");
        RecordHeader record = {};
        record.size = sizeof record;
        record.committed = CommittedMark;
        record.kind = static_cast<std::uint16_t>(J2534Function::PassThruClose);
        record.startTicks = record.endTicks = c.recordTicks;
        std::vector<std::uint64_t> words((CarrySlotOffset + sizeof record) / 8);
        header.capacity = words.size() * 8;
        auto* bytes = reinterpret_cast<unsigned char*>(words.data());
        std::memcpy(bytes, &header, sizeof header);
        std::memcpy(bytes + CarrySlotOffset, &record, sizeof record);
        const JournalVerdict verdict =
            CheckJournal({{"clock.journal-000001", bytes, header.capacity}}, {0, 0});
        EXPECT_EQ(verdict.reason.substr(0, std::strlen(c.reason)), c.reason) << verdict.reason;
        EXPECT_EQ(verdict.Sound(), *c.reason == '\0') << verdict.reason;
        EXPECT_EQ(verdict.headersSound, c.headersSound);
    }
}

} // namespace

namespace {

// The offset of the table's one slot in flight.
std::size_t InFlightSlot(const std::string& table) {
    for (std::size_t at = CallTableHeaderSize; at + CallSlotSize <= table.size();
         at += CallSlotSize)
        if ((Get<std::uint32_t>(table, at) & CallSlotStateMask) ==
            static_cast<std::uint32_t>(CallSlotState::InFlight))
            return at;
    ADD_FAILURE() << "the crashed session's table has no call in flight";
    return CallTableHeaderSize;
}

struct TableDamage {
    const char* name;
    void (*apply)(std::string& table);
    const char* reason; // what the trace's line says; "" when it has none
    bool callShown;     // whether the write still shows as the call the process ended in
};

const TableDamage TableDamages[] = {
    {"none", [](std::string&) {}, "", true},
    {"another magic", [](std::string& t) { t[0] = 'X'; }, "does not start as a call table", false},
    {"a slot count near 2^32",
     [](std::string& t) { Set<std::uint32_t>(t, offsetof(CallTableHeader, slotCount), ~0u); },
     "slots of", false},
    {"slots too small for a record",
     [](std::string& t) { Set<std::uint32_t>(t, offsetof(CallTableHeader, slotSize), 8); },
     "slots of 8 bytes do not fit", false},
    {"another trace's name", [](std::string& t) { t[offsetof(CallTableHeader, baseName)] ^= 1; },
     "trace name", false},
    {"a cut file", [](std::string& t) { t.resize(100); }, "shorter than its header", false},
    {"a record size near 2^32",
     [](std::string& t) { Set<std::uint32_t>(t, InFlightSlot(t) + CallSlotRecordOffset, ~7u); },
     "its record's size 4294967288 does not fit", false},
    {"an entry time centuries before the trace's start",
     [](std::string& t) {
         Set<std::int64_t>(
             t, InFlightSlot(t) + CallSlotRecordOffset + offsetof(RecordHeader, startTicks),
             INT64_MIN);
     },
     "its record's time is not the trace's", false},
    {"an entry time before the counter's 0",
     [](std::string& t) {
         Set<std::int64_t>(
             t, InFlightSlot(t) + CallSlotRecordOffset + offsetof(RecordHeader, startTicks), -1);
     },
     "its record's time is not the trace's", false},
    {"a record that is no call's entry",
     [](std::string& t) {
         Set<std::uint16_t>(
             t, InFlightSlot(t) + CallSlotRecordOffset + offsetof(RecordHeader, kind), 4);
     },
     "holds no call's entry", false},
    {"an item length near 2^32",
     [](std::string& t) {
         Set<std::uint32_t>(t,
                            InFlightSlot(t) + CallSlotRecordOffset + sizeof(RecordHeader) +
                                offsetof(ItemHeader, length),
                            0xFFFFFFF0u);
     },
     "does not fit its record", false},
    {"a slot still being written",
     [](std::string& t) {
         std::uint32_t& state = *reinterpret_cast<std::uint32_t*>(&t[InFlightSlot(t)]);
         state = (state & ~CallSlotStateMask) | static_cast<std::uint32_t>(CallSlotState::Writing);
     },
     "", false},
};

// A process that crashed inside the adapter left its call in the table
// beside its journal: checked like the journal, a damaged table is set
// aside with a line saying why, and the journal is completed all the same.
TEST_F(LeftBehindTest, ADamagedCallTableIsSetAsideAndTheTraceCompleted) {
    {
        SetEnvironmentVariableA("J2534_LOOPBACK_FAULT", "PassThruWriteMsgs");
        RunClient(DeviceArgument(), EXCEPTION_ACCESS_VIOLATION);
        SetEnvironmentVariableA("J2534_LOOPBACK_FAULT", nullptr);
    }
    FolderFiles crashed;
    std::string table;
    for (const std::string& name : Files("*"))
        crashed[name] = Bytes(name);
    for (const std::string& name : JournalFiles("*")) {
        crashed[name] = BytesIn(JournalsDir(), name);
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".calls") == 0)
            table = name;
    }
    ASSERT_FALSE(table.empty()) << "the crash left no call table";
    const std::string trace = table.substr(0, table.size() - 6);
    for (const TableDamage& damage : TableDamages) {
        SCOPED_TRACE(damage.name);
        FolderFiles files = crashed;
        damage.apply(files[table]);
        Place(files);
        EXPECT_EQ(RenderLeftBehind(JournalsDir(), TracesDir()), std::vector<std::string>());
        const std::string text = Contents(trace + ".txt");
        EXPECT_NE(text.find("trace completed later"), std::string::npos) << text;
        EXPECT_EQ(text.find("PassThruWriteMsgs(ChannelID=11, NumMsgs=3, Timeout=100) -> did not "
                            "return") != std::string::npos,
                  damage.callShown)
            << text;
        // The fault is named whatever the table holds: it is in the journal.
        EXPECT_NE(text.find("Exception inside PassThruWriteMsgs: access violation"),
                  std::string::npos);
        const std::string line = std::string("The table of the calls in flight failed its checks");
        EXPECT_EQ(text.find(line) != std::string::npos, *damage.reason != '\0') << text;
        if (*damage.reason) {
            EXPECT_NE(text.find(damage.reason), std::string::npos) << text;
        }
        EXPECT_TRUE(JournalFiles(table).empty()) << "it is met again next time";
        EXPECT_EQ(GetFileAttributesA((DamagedDir() + table).c_str()) != INVALID_FILE_ATTRIBUTES,
                  *damage.reason != '\0');
        EXPECT_EQ(Strays(), std::vector<std::string>());
    }
}

// Grows a placed file to size without writing it: sparse, it costs no disk.
void Enlarge(const std::string& path, std::uint64_t size) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD bytes = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file)) << path;
    CloseHandle(file);
}

// Files larger than a 32-bit view can hold, with headers that claim them
// whole: the library makes none so large, so they are set aside unmapped,
// the trace beside them completed as far as it can be.
TEST_F(LeftBehindTest, FilesLargerThanTheLibraryMakesAreSetAsideUnmapped) {
    constexpr std::uint64_t Huge = (std::uint64_t{4} << 30) + 65536;
    std::string segment;
    const FolderFiles killed = Killed(segment);
    ASSERT_FALSE(segment.empty());
    const std::string trace = segment.substr(0, segment.rfind(".journal-"));
    struct Case {
        const char* name;
        std::string file;
        void (*claim)(std::string& bytes);
        const char* reason;
    };
    const Case cases[] = {
        {"a segment with a sound header and a large first record", segment,
         [](std::string& b) {
             Set<std::uint64_t>(b, offsetof(SegmentHeader, capacity), Huge);
             Set<std::uint32_t>(b, FirstRecord(b), 0x7FFFFFF8u);
         },
         "is larger than a journal segment"},
        {"a call table claiming 4096 slots of 1 MiB", trace + ".calls",
         [](std::string& b) {
             Set<std::uint32_t>(b, offsetof(CallTableHeader, slotCount), 4096);
             Set<std::uint32_t>(b, offsetof(CallTableHeader, slotSize), 1u << 20);
         },
         "is larger than a call table"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FolderFiles files = killed;
        if (files.count(test.file) == 0)
            files[test.file] = std::string(CallTableHeaderSize, '\0');
        test.claim(files[test.file]);
        Place(files);
        Enlarge(JournalsDir() + test.file, Huge);
        const std::vector<std::string> notes = RenderLeftBehind(JournalsDir(), TracesDir());
        const std::string said = Contents(trace + ".txt") + (notes.empty() ? "" : notes[0]);
        EXPECT_NE(said.find(test.reason), std::string::npos) << said;
        EXPECT_TRUE(JournalFiles(test.file).empty()) << "it is met again next time";
        EXPECT_NE(GetFileAttributesA((DamagedDir() + test.file).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(JournalFiles(trace + ".journal-*").empty());
    }
    ClearTraces();
}

// A trace file that is another file's second name: completing the trace
// would overwrite that file, so the journal is set aside and the file kept.
TEST_F(LeftBehindTest, ATraceFileWithAnotherNameIsNeverWritten) {
    std::string segment;
    const FolderFiles killed = Killed(segment);
    ASSERT_FALSE(segment.empty());
    const std::string trace = segment.substr(0, segment.rfind(".journal-"));
    const std::string outside = ProductFolder() + "\\precious.bin";
    // Gone however the test ends: the folder is the next test's too.
    struct Removed {
        std::string path;
        ~Removed() { DeleteFileA(path.c_str()); }
    } removed{outside};
    for (const char* extension : {".txt", ".pcapng"}) {
        SCOPED_TRACE(extension);
        Place(killed);
        // As long as the trace file was, so that only its other name is wrong.
        const std::string own = killed.at(trace + extension) + "the user's own";
        std::ofstream(outside, std::ios::binary) << own;
        const std::string name = TracesDir() + trace + extension;
        DeleteFileA(name.c_str());
        ASSERT_TRUE(CreateHardLinkA(name.c_str(), outside.c_str(), nullptr));
        const std::vector<std::string> notes = RenderLeftBehind(JournalsDir(), TracesDir());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("is a link or has another name"), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("set aside in Journals\\Damaged\\"), std::string::npos) << notes[0];
        std::ifstream file(outside, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(file), {}) == own);
        file.close();
        DeleteFileA(name.c_str());
        DeleteFileA(outside.c_str());
    }
}

// The host's path of a Windows one, as Wine maps it, or "" off Wine.
std::string HostPath(const std::string& path) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    const std::wstring wide(path.begin(), path.end());
    char* unix = toUnix ? toUnix(wide.c_str()) : nullptr;
    const std::string found = unix ? unix : "";
    if (unix)
        HeapFree(GetProcessHeap(), 0, unix);
    return found;
}

// Runs a host program through Wine, which starts host executables too but
// does not tell when they end: until the wanted state is there.
bool RunOnHost(const std::string& command, bool (*done)(const std::string&),
               const std::string& path) {
    const RunningProgram host(command);
    for (int wait = 0; wait < 100 && !done(path); ++wait)
        Sleep(50);
    return done(path);
}

bool IsLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsGone(const std::string& path) {
    return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// A Damaged folder that is a link elsewhere (a junction on Windows, a host
// link under Wine) receives nothing: the journal stays where it is.
TEST_F(LeftBehindTest, ADamagedFolderThatIsALinkReceivesNothing) {
    ASSERT_FALSE(PlaceKilledWithoutClock().empty());
    const std::string elsewhere = ProductFolder() + "\\elsewhere";
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    // Gone however the test ends: the folder is the next test's too.
    struct Removed {
        std::string damaged, link, elsewhere;
        ~Removed() {
            if (link.empty())
                return;
            RunOnHost("Z:\\bin\\rm -f \"" + link + "\"", IsGone, damaged);
            RunOnHost("Z:\\bin\\rm -rf \"" + HostPath(elsewhere) + "\"", IsGone, elsewhere);
        }
    } removed{JournalsDir() + "Damaged", HostPath(JournalsDir() + "Damaged"), elsewhere};
    const std::string damaged = JournalsDir() + "Damaged";
    const std::string link = HostPath(damaged);
    if (link.empty())
        GTEST_SKIP() << "a host link needs Wine";
    ASSERT_TRUE(RunOnHost("Z:\\bin\\rm -rf \"" + link + "\"", IsGone, damaged));
    ASSERT_TRUE(RunOnHost("Z:\\bin\\ln -s \"" + HostPath(elsewhere) + "\" \"" + link + "\"", IsLink,
                          damaged));
    const std::vector<std::string> notes = RenderLeftBehind(JournalsDir(), TracesDir());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("could not be set aside"), std::string::npos) << notes[0];
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((elsewhere + "\\*.journal-*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a file went through the link";
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

} // namespace
