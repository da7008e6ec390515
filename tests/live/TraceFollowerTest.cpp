#include "live/core/TraceFollower.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t Now = 1765000000000000;
const std::string Label = "j2534_client 412";

// A real trace of the client's session: a section header, the CAN channel's
// interface and its 4 frames, then the ISO 15765 channel's and its 10 messages.
std::string RealTrace() {
    std::ifstream file(PXM_LIVE_FIXTURES "session.pcapng", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A real trace of a client whose first read never came back: the CAN
// channel's interface and its 3 frames, then the notes' interface with the
// hang and the line of the process that completed the trace.
std::string HangTrace() {
    std::ifstream file(PXM_LIVE_FIXTURES "hang.pcapng", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

void SetLe32(std::string& bytes, std::size_t at, std::uint32_t v) {
    std::memcpy(&bytes[at], &v, sizeof v);
}

std::vector<std::size_t> BlockStarts(const std::string& file) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 8 <= file.size(); at += Le32(file, at + 4))
        starts.push_back(at);
    return starts;
}

// The value of a block's option, found from the options' start.
std::string Option(const std::string& block, std::size_t from, std::uint16_t wanted) {
    for (std::size_t at = from; at + 4 <= block.size() - 4;) {
        const std::uint16_t code = static_cast<std::uint8_t>(block[at]) | block[at + 1] << 8;
        const std::size_t length = static_cast<std::uint8_t>(block[at + 2]) |
                                   static_cast<std::uint8_t>(block[at + 3]) << 8;
        if (code == 0)
            break;
        if (code == wanted)
            return block.substr(at + 4, length);
        at += 4 + (length + 3) / 4 * 4;
    }
    return {};
}

// What a reader of the stream sees: each block checked, each packet with
// its interface's name; the notes apart.
struct Seen {
    bool wellFormed = true;
    std::vector<std::string> interfaces;
    std::vector<std::string> packets; // interface name, then timestamp, lengths, data
    std::vector<std::string> notes;
};

Seen Read(const std::string& stream) {
    Seen seen;
    for (std::size_t at = 0; at < stream.size();) {
        const std::uint32_t length = at + 12 <= stream.size() ? Le32(stream, at + 4) : 0;
        if (length < 12 || length > stream.size() - at || Le32(stream, at + length - 4) != length) {
            seen.wellFormed = false;
            break;
        }
        const std::string block = stream.substr(at, length);
        at += length;
        if (Le32(block, 0) == 1) {
            seen.interfaces.push_back(Option(block, 16, 2));
        } else if (Le32(block, 0) == 6) {
            const std::uint32_t id = Le32(block, 8);
            if (id >= seen.interfaces.size()) {
                seen.wellFormed = false;
                break;
            }
            const std::uint32_t captured = Le32(block, 20);
            if (seen.interfaces[id] == "BUSPEEK_PROBE notes")
                seen.notes.push_back(Option(block, 28 + (captured + 3) / 4 * 4, 1));
            else
                seen.packets.push_back(seen.interfaces[id] + "|" + block.substr(12, 16 + captured));
        }
    }
    return seen;
}

// The stream a follower makes of the file, handed over chunk bytes more at a
// time as a writer would add them (all at once when chunk is 0). Each time
// it sees a copy of what is written, so that reading past it shows.
std::string Follow(const std::string& file, std::size_t chunk = 0, std::uint64_t skipBefore = 0) {
    std::string out;
    LiveStream stream(out);
    TraceFollower follower(Label, skipBefore);
    for (std::size_t written = chunk ? 0 : file.size();; written += chunk) {
        written = std::min(written, file.size());
        const auto at = static_cast<std::size_t>(follower.Offset());
        const std::vector<unsigned char> visible(file.begin() + static_cast<std::ptrdiff_t>(at),
                                                 file.begin() +
                                                     static_cast<std::ptrdiff_t>(written));
        follower.Take(visible.data(), visible.size(), stream, Now);
        if (written == file.size())
            break;
    }
    return out;
}

TEST(TraceFollower, PassesOnEveryPacketUnderItsProcessAndChannel) {
    const Seen seen = Read(Follow(RealTrace()));
    EXPECT_TRUE(seen.wellFormed);
    EXPECT_EQ(seen.interfaces,
              (std::vector<std::string>{"j2534_client 412 ch 11 CAN 500000",
                                        "j2534_client 412 ch 12 ISO15765 500000"}));
    EXPECT_EQ(seen.packets.size(), 14u);
    EXPECT_TRUE(seen.notes.empty());
    // The packets' bytes are the file's own.
    const Seen original = Read(RealTrace());
    ASSERT_EQ(original.packets.size(), seen.packets.size());
    for (std::size_t i = 0; i < seen.packets.size(); ++i)
        EXPECT_EQ("j2534_client 412 " + original.packets[i], seen.packets[i]) << i;
}

TEST(TraceFollower, AHalfWrittenBlockIsWaitedForWhereverTheFileEnds) {
    const std::string file = RealTrace();
    const Seen whole = Read(Follow(file));
    for (std::size_t size = 0; size <= file.size(); ++size) {
        const Seen part = Read(Follow(file.substr(0, size)));
        ASSERT_TRUE(part.wellFormed) << size;
        ASSERT_TRUE(part.notes.empty()) << size;
        ASSERT_LE(part.packets.size(), whole.packets.size());
        EXPECT_TRUE(std::equal(part.packets.begin(), part.packets.end(), whole.packets.begin()))
            << size;
    }
}

TEST(TraceFollower, TheStreamIsTheSameHoweverTheFileGrows) {
    const std::string file = RealTrace();
    const std::string whole = Follow(file);
    for (const std::size_t chunk : {1, 3, 4, 7, 96, 1000})
        EXPECT_EQ(Follow(file, chunk), whole) << chunk;
}

TEST(TraceFollower, PacketsAlreadyInTheFileAreLeftOutButTheirChannelsKnown) {
    const std::string file = RealTrace();
    const std::size_t isoInterface = BlockStarts(file)[6];
    const Seen seen = Read(Follow(file, 0, isoInterface));
    EXPECT_EQ(seen.interfaces, std::vector<std::string>{"j2534_client 412 ch 12 ISO15765 500000"});
    EXPECT_EQ(seen.packets.size(), 10u);
}

TEST(TraceFollower, TheTracesNotesJoinTheStreamsNotesAfterItsProcess) {
    const Seen seen = Read(Follow(HangTrace()));
    EXPECT_TRUE(seen.wellFormed);
    EXPECT_EQ(seen.interfaces, (std::vector<std::string>{"j2534_client 412 ch 11 CAN 500000",
                                                         "BUSPEEK_PROBE notes"}));
    EXPECT_EQ(seen.packets.size(), 3u);
    EXPECT_EQ(seen.notes,
              (std::vector<std::string>{
                  "j2534_client 412: Thread 680 has been inside PassThruReadMsgs for 2.0 s "
                  "(entered at 0.045581 s, Timeout=0 ms): the adapter has not returned.",
                  "j2534_client 412: The process ended before it closed its devices; trace "
                  "completed later by j2534_client.exe (process 724, its trace "
                  "20270103-005706-j2534_client-724)."}));
}

// A trace let go at any block and followed again from where its follower
// stopped, once it has grown, as the live capture does when another process
// completes it: every interface and every packet comes out once.
TEST(TraceFollower, ATraceFollowedAgainGivesWhatItGainedAndNothingTwice) {
    for (const std::string& file : {RealTrace(), HangTrace()}) {
        const Seen whole = Read(Follow(file));
        for (const std::size_t cut : BlockStarts(file)) {
            std::string out;
            LiveStream stream(out);
            TraceFollower first(Label);
            first.Take(reinterpret_cast<const unsigned char*>(file.data()), cut, stream, Now);
            const auto from = static_cast<std::size_t>(first.Offset());
            TraceFollower again(Label, from);
            const std::vector<unsigned char> grown(file.begin(), file.end());
            again.Take(grown.data(), grown.size(), stream, Now);
            const Seen seen = Read(out);
            EXPECT_TRUE(seen.wellFormed) << cut;
            EXPECT_EQ(seen.interfaces, whole.interfaces) << cut;
            EXPECT_EQ(seen.packets, whole.packets) << cut;
            EXPECT_EQ(seen.notes, whole.notes) << cut;
        }
    }
}

// Damage done to the real trace: what a follower still passes on (the
// packets, numbered 0 to 13 in the file, it leaves out) and what its note says.
struct DamageCase {
    const char* name;
    void (*damage)(std::string& file, const std::vector<std::size_t>& block);
    std::vector<std::size_t> leftOut;
    const char* note;
};

const DamageCase DamageCases[] = {
    {"PacketLengthBeyondAnyBlock",
     [](std::string& f, const auto& b) { SetLe32(f, b[3] + 4, 0x00FFFFF0); },
     {1},
     "j2534_client 412: 96 damaged bytes at byte 496 of its trace file were skipped"},
    {"PacketLengthNotAtItsEnd",
     [](std::string& f, const auto& b) { SetLe32(f, b[3] + 92, 92); },
     {1},
     "96 damaged bytes at byte 496"},
    {"BlockZeroed",
     [](std::string& f, const auto& b) { std::fill_n(&f[b[7]], 128, '\0'); },
     {4},
     "128 damaged bytes at byte 960"},
    {"GarbageBetweenBlocks",
     [](std::string& f, const auto& b) { f.insert(b[6], std::string(8, '\xEE')); },
     {},
     "8 damaged bytes at byte 784"},
    {"PacketOfAnInterfaceNeverDescribed",
     [](std::string& f, const auto& b) { SetLe32(f, b[3] + 8, 9); },
     {1},
     "j2534_client 412: a damaged packet block at byte 496 of its trace file was skipped"},
    {"CapturedLengthBeyondTheBlock",
     [](std::string& f, const auto& b) { SetLe32(f, b[3] + 20, 0xFFFFFFFF); },
     {1},
     "a damaged packet block at byte 496"},
    {"PacketOptionBeyondTheBlock",
     // The first option after the frame's 16 bytes: its flags.
     [](std::string& f, const auto& b) { f[b[3] + 46] = '\x40'; },
     {1},
     "a damaged packet block at byte 496"},
    {"PacketFlagsOfTheWrongLength",
     [](std::string& f, const auto& b) { f[b[3] + 46] = 2; },
     {1},
     "a damaged packet block at byte 496"},
    {"TimeResolutionUnreadable",
     [](std::string& f, const auto& b) {
         const std::size_t at = f.find(std::string("\x09\x00\x01\x00", 4), b[1]);
         f[at + 4] = '\x7F';
     },
     {0, 1, 2, 3},
     "a damaged interface block at byte 236"},
    {"InterfaceOptionBeyondTheBlock",
     [](std::string& f, const auto& b) { f[b[6] + 19] = '\x7F'; },
     {4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
     "a damaged interface block at byte 784"},
    {"SectionHeaderOfAnotherByteOrder",
     [](std::string& f, const auto& b) { SetLe32(f, b[0] + 8, 0x4D3C2B1A); },
     {},
     "a damaged section header block at byte 0"},
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedTrace : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedTrace, IsSkippedWithANoteAndTheRestPassesOn) {
    const DamageCase& c = GetParam();
    std::string file = RealTrace();
    c.damage(file, BlockStarts(file));
    const Seen seen = Read(Follow(file));
    const Seen whole = Read(Follow(RealTrace()));
    EXPECT_TRUE(seen.wellFormed);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < whole.packets.size(); ++i)
        if (std::find(c.leftOut.begin(), c.leftOut.end(), i) == c.leftOut.end())
            expected.push_back(whole.packets[i]);
    EXPECT_EQ(seen.packets, expected);
    ASSERT_EQ(seen.notes.size(), 1u);
    EXPECT_NE(seen.notes[0].find(c.note), std::string::npos) << seen.notes[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTrace, testing::ValuesIn(DamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
