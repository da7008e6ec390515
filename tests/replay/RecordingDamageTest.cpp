// A real trace log damaged the ways a file on disk gets damaged (cut short,
// overwritten, bytes no log writes, numbers past what their fields hold),
// read as the replay device reads it: what is no trace or holds no call is
// refused with why; otherwise each damaged line is skipped and counted once,
// and the calls around it are still found where they are.

#include "replay/core/Recording.h"

#include "StringSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// The fixture's summary counts them.
constexpr std::uint64_t RecordedCalls = 124;

// A session of the test client through BUSPEEK_PROBE, every function called
// right and wrong, CRLF line ends.
std::string RealLog() {
    std::ifstream file(PXM_REPLAY_FIXTURES "session.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The first `from` replaced; a fixture without it fails the case, so that
// no row quietly tests the log undamaged.
std::string Replaced(std::string log, const std::string& from, const std::string& to) {
    const std::size_t at = log.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the log has no " << from;
        return log;
    }
    return log.replace(at, from.size(), to);
}

// Where the line beginning with `start` begins, and where the next begins.
std::size_t LineAt(const std::string& log, const std::string& start) {
    const std::size_t at = log.find("\n" + start);
    return at == std::string::npos ? at : at + 1;
}
std::size_t AfterLine(const std::string& log, const std::string& start) {
    const std::size_t at = LineAt(log, start);
    return at == std::string::npos ? at : log.find('\n', at) + 1;
}

std::string Inserted(std::string log, const std::string& after, const std::string& lines) {
    const std::size_t at = AfterLine(log, after);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the log has no line " << after;
        return log;
    }
    return log.insert(at, lines);
}

const std::string Indent(27, ' ');

// `count` zero bytes as a line shows them.
std::string Zeros(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += i ? " 00" : "00";
    return text;
}

struct DamageCase {
    const char* name;
    std::string (*damage)(const std::string& log);
    const char* refused; // why Open refuses it; null when it opens
    std::uint64_t calls;
    std::uint64_t damaged;
};

const DamageCase DamageCases[] = {
    {"AsRecorded", [](const std::string& log) { return log; }, nullptr, RecordedCalls, 0},
    {"Empty", [](const std::string&) { return std::string(); }, "is not a BUSPEEK_PROBE trace", 0,
     0},
    {"ForeignFirstLine",
     [](const std::string& log) { return Replaced(log, "BUSPEEK_PROBE trace", "Some other log"); },
     "is not a BUSPEEK_PROBE trace", 0, 0},
    {"HeaderOnly",
     [](const std::string& log) { return log.substr(0, AfterLine(log, "     seconds  thread  ")); },
     "holds no call to replay", 0, 0},
    // The last call cut in its line: it and the last GetLastError are gone.
    {"CutInALine",
     [](const std::string& log) { return log.substr(0, LineAt(log, "    0.056168 ") + 40); },
     nullptr, RecordedCalls - 2, 1},
    {"ResultCodeCut",
     [](const std::string& log) {
         return Replaced(log, "-> ERR_DEVICE_IN_USE (0x0E) [17 us]",
                         "-> ERR_DEVICE_IN_USE [17 us]");
     },
     nullptr, RecordedCalls - 1, 1},
    {"DataSizeDisagrees",
     [](const std::string& log) {
         return Replaced(log, "DataSize=24 ExtraDataIndex=24", "DataSize=25 ExtraDataIndex=24");
     },
     nullptr, RecordedCalls - 1, 1},
    {"ContinuationBadHexPair",
     [](const std::string& log) {
         return Replaced(log, "\n" + Indent + "     00 ", "\n" + Indent + "     0G ");
     },
     nullptr, RecordedCalls - 1, 1},
    {"LineOf100000Characters",
     [](const std::string& log) {
         return Inserted(log, "    0.053739 ", std::string(100000, 'A') + "\r\n");
     },
     nullptr, RecordedCalls, 1},
    {"NulBytesInALine",
     [](const std::string& log) {
         return Replaced(log, "    0.053739     300", std::string("    0.053739     3\0\0", 20));
     },
     nullptr, RecordedCalls - 1, 1},
    {"LfLineEnds",
     [](const std::string& log) {
         std::string lf;
         for (const char c : log)
             if (c != '\r')
                 lf += c;
         return lf;
     },
     nullptr, RecordedCalls, 0},
    {"SecondsTooLong",
     [](const std::string& log) {
         return Replaced(log, "    0.053739 ", "    12345678901234567890.053739 ");
     },
     nullptr, RecordedCalls - 1, 1},
    {"DataSizePast32Bits",
     [](const std::string& log) { return Replaced(log, "DataSize=24 ", "DataSize=99999999999 "); },
     nullptr, RecordedCalls - 1, 1},
    {"IdOfNineHexDigits",
     [](const std::string& log) {
         return Replaced(log, "ID=18DAF110 Data=", "ID=118DAF110 Data=");
     },
     nullptr, RecordedCalls - 1, 1},
    {"RunPast32Bits",
     [](const std::string& log) {
         return Replaced(log, "NumMsgsRead=0 [0 us]",
                         "NumMsgsRead=0 [0 us] x4294967296 from 0.054316 to 0.054339");
     },
     nullptr, RecordedCalls - 1, 1},
    {"RunOfTheMost32Bits",
     [](const std::string& log) {
         return Replaced(log, "NumMsgsRead=0 [0 us]",
                         "NumMsgsRead=0 [0 us] x4294967295 from 0.054316 to 0.054339");
     },
     nullptr, RecordedCalls, 0},
    // More bytes under one call than any call holds.
    {"BytesPastACallsRoom",
     [](const std::string& log) {
         std::string lines;
         for (int i = 0; i < 20; ++i)
             lines += Indent + "in " + Zeros(20000) + "\r\n";
         return Inserted(log, "    0.054393 ", lines);
     },
     nullptr, RecordedCalls - 1, 1},
    // The calls under it are still calls.
    {"ColumnLineDamaged",
     [](const std::string& log) {
         return Replaced(log, "     seconds  thread  ", std::string("     seconds\0 thread  ", 22));
     },
     nullptr, RecordedCalls, 1},
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordingDamage : public testing::TestWithParam<DamageCase> {};

// The call whose line begins with `start` in the undamaged log, found in
// the damaged one under its key at its line there.
void ExpectFound(const std::string& log, StringSource& damaged, const Recording& recording,
                 const std::string& start) {
    StringSource whole(log);
    RecordedCall call;
    ASSERT_TRUE(TraceReader(whole, LineAt(log, start)).Next(call)) << start;
    const std::size_t at = LineAt(damaged.Bytes(), start);
    const auto [first, last] = recording.Calls(CallKey(call));
    bool found = false;
    for (auto entry = first; entry != last; ++entry)
        found = found || entry->offset == at;
    EXPECT_TRUE(found) << "the call at " << start;
}

TEST_P(RecordingDamage, RefusesOrSkipsAndCounts) {
    const DamageCase& c = GetParam();
    const std::string log = RealLog();
    ASSERT_FALSE(log.empty()) << "no fixture at " PXM_REPLAY_FIXTURES;
    StringSource source(c.damage(log));
    Recording recording;
    std::string why;
    const bool opened = recording.Open(source, why);
    EXPECT_EQ(opened, c.refused == nullptr) << why;
    if (c.refused) {
        EXPECT_EQ(why, c.refused);
    }
    EXPECT_EQ(recording.CallCount(), c.calls);
    EXPECT_EQ(recording.Damaged(), c.damaged);
    if (!opened)
        return;
    // The version read near the start, and the VIN asked near the end.
    ExpectFound(log, source, recording, "    0.053761 ");
    ExpectFound(log, source, recording, "    0.054423 ");
}

INSTANTIATE_TEST_SUITE_P(Table, RecordingDamage, testing::ValuesIn(DamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
