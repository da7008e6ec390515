// A channel carried into a new generation of the journal, as a journal left
// behind holds it: in this version's layout with its adapter clock's anchor,
// or in the earlier one without, which resumes unanchored. Anything else is
// damage.

#include "probe/journal/core/JournalCheck.h"
#include "probe/render/TraceFiles.h"
#include "probe/journal/core/TraceRecord.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t StartFileTime = 116444736000000000ULL; // 1970, so times are trace times
constexpr std::uint32_t Channel = 7;

std::string TempBase() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    return std::string(path) + "carried-channel-" + std::to_string(GetCurrentProcessId());
}

SegmentHeader Generation() {
    SegmentHeader header = {};
    std::memcpy(header.magic, JournalMagic, sizeof header.magic);
    header.headerSize = CarrySlotOffset + CarrySlotSize;
    header.index = 1;
    header.generationStart = 1;
    header.ticksPerSecond = 1000000; // a tick is a microsecond
    header.startFileTime = StartFileTime;
    header.resumeInterfaces = 1; // the carried channel's interface 0
    std::strcpy(header.baseName, "carried");
    return header;
}

// A channel on interface 0 anchored at offsetUs, in its first length bytes.
std::string ChannelItem(std::uint32_t length, std::int64_t offsetUs) {
    const CarriedChannel channel = {Channel, 0, 1, CAN, 500000, 0, 1, 0, offsetUs};
    std::string bytes(reinterpret_cast<const char*>(&channel), sizeof channel);
    bytes.resize(length, '\0');
    return bytes;
}

// A generation's first segment whose carry slot holds the one item.
std::string Segment(std::uint32_t length, std::int64_t offsetUs) {
    const SegmentHeader header = Generation();
    std::string segment(header.headerSize + sizeof(RecordHeader), '\0');
    RecordHeader carry = {};
    carry.committed = CommittedMark;
    carry.kind = TraceCarryKind;
    carry.itemCount = 1;
    carry.size = sizeof carry + sizeof(ItemHeader) + Padded(length);
    const ItemHeader item = {static_cast<std::uint16_t>(ItemType::Channel), 0, length};
    SegmentHeader sized = header;
    sized.capacity = segment.size();
    std::memcpy(&segment[0], &sized, sizeof sized);
    std::memcpy(&segment[CarrySlotOffset], &carry, sizeof carry);
    std::memcpy(&segment[CarrySlotOffset + sizeof carry], &item, sizeof item);
    const std::string payload = ChannelItem(length, offsetUs);
    std::memcpy(&segment[CarrySlotOffset + sizeof carry + sizeof item], payload.data(), length);
    return segment;
}

// A read on the channel that returned at 3 s with a message the adapter
// stamped at 5 s.
std::vector<std::uint64_t> Read() {
    const unsigned char data[] = {0x00, 0x00, 0x07, 0xE8, 0x01};
    const MessageFields fields = {CAN, 0, 0, 5000000, sizeof data, sizeof data};
    const ItemHeader item = {static_cast<std::uint16_t>(ItemType::Message),
                             static_cast<std::uint16_t>(ItemRole::Received),
                             sizeof fields + sizeof data};
    RecordHeader record = {};
    record.size = sizeof record + sizeof item + Padded(item.length);
    record.committed = CommittedMark;
    record.kind = static_cast<std::uint16_t>(J2534Function::PassThruReadMsgs);
    record.itemCount = 1;
    record.endTicks = 3000000;
    record.present = 1;
    record.args[0] = Channel;
    std::vector<std::uint64_t> words(record.size / 8);
    auto* at = reinterpret_cast<char*>(words.data());
    std::memcpy(at, &record, sizeof record);
    std::memcpy(at + sizeof record, &item, sizeof item);
    std::memcpy(at + sizeof record + sizeof item, &fields, sizeof fields);
    std::memcpy(at + sizeof record + sizeof item + sizeof fields, data, sizeof data);
    return words;
}

struct Packet {
    std::uint32_t interfaceId;
    std::uint64_t time;
    bool operator==(const Packet& other) const {
        return interfaceId == other.interfaceId && time == other.time;
    }
};

void PrintTo(const Packet& packet, std::ostream* out) {
    *out << "interface " << packet.interfaceId << " at " << packet.time;
}

// The enhanced packet blocks of a pcapng file, walked by their lengths.
std::vector<Packet> Packets(const std::string& file) {
    std::vector<Packet> found;
    for (std::size_t at = 0; file.size() - at >= 20;) {
        std::uint32_t word[5];
        std::memcpy(word, file.data() + at, sizeof word);
        if (word[1] < 12 || word[1] > file.size() - at)
            break;
        if (word[0] == 6)
            found.push_back({word[2], std::uint64_t{word[3]} << 32 | word[4]});
        at += word[1];
    }
    return found;
}

// What the trace files show after the carry is resumed and the read rendered.
std::vector<Packet> ResumedRead(const std::string& segment) {
    const std::string base = TempBase();
    std::vector<Packet> packets;
    {
        TraceOutput output(base, Generation());
        const std::string carry =
            CarryOf(reinterpret_cast<const unsigned char*>(segment.data()), segment.size());
        std::vector<std::uint64_t> words((carry.size() + 7) / 8);
        std::memcpy(words.data(), carry.data(), carry.size());
        if (!carry.empty())
            output.Resume(*reinterpret_cast<const RecordHeader*>(words.data()));
        const std::vector<std::uint64_t> read = Read();
        output.Render(*reinterpret_cast<const RecordHeader*>(read.data()));
        EXPECT_TRUE(output.Complete());
    }
    std::ostringstream pcapng;
    pcapng << std::ifstream(base + ".pcapng", std::ios::binary).rdbuf();
    DeleteFileA((base + ".pcapng").c_str());
    DeleteFileA((base + ".txt").c_str());
    return Packets(pcapng.str());
}

struct LayoutCase {
    const char* name;
    std::uint32_t length;
    std::int64_t offsetUs;
    bool accepted;
    std::vector<Packet> packets; // on the carried interface: no new one is written
};

TEST(CarriedChannel, BothLayoutsResumeAndOthersAreDamage) {
    const LayoutCase cases[] = {
        {"this version's, placed by its anchor",
         sizeof(CarriedChannel),
         -4000000,
         true,
         {{0, 1000000}}},
        {"this version's with an anchor no clock could have, anchored afresh",
         sizeof(CarriedChannel),
         INT64_MIN,
         true,
         {{0, 3000000}}},
        {"the earlier one, anchored afresh on the return", 24, -4000000, true, {{0, 3000000}}},
        {"cut inside the anchor", 32, -4000000, false, {}},
        {"longer than either", 48, -4000000, false, {}},
        {"shorter than either", 16, -4000000, false, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string segment = Segment(c.length, c.offsetUs);
        const JournalVerdict verdict =
            CheckJournal({{"carried.journal-000001",
                           reinterpret_cast<const unsigned char*>(segment.data()), segment.size()}},
                         {0, 0});
        EXPECT_EQ(verdict.reason,
                  c.accepted
                      ? ""
                      : "its carry record holds an item that is no run, channel or call in flight");
        EXPECT_EQ(ResumedRead(segment), c.packets);
    }
}

} // namespace
