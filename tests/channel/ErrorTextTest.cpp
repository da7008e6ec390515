#include "channel/core/HostEnded.h"
#include "j2534/ErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string LongModule = "VeryLongVendorInterfaceLibraryName64.dll";

// What an application reads from PassThruGetLastError after its adapter's
// process ended, and what the trace keeps of it.
struct EndedCase {
    const char* name;
    HostEnding ending;
    const char* brief;
    const char* whole;
};

const EndedCase endedCases[] = {
    {"CrashInACall",
     {"in a call", "access violation (0xC0000005) writing address 0x0 at vci.dll+0x1A2B"},
     "BUSPEEK_PROBE: the adapter's process ended: 0xC0000005 at vci.dll+0x1A2B",
     "The adapter's process ended in a call: access violation (0xC0000005) writing address 0x0 "
     "at vci.dll+0x1A2B"},
    {"ShortCrashKeepsItsName",
     {"in a call", "exception (0xE0000001) at a.dll+0x1"},
     "BUSPEEK_PROBE: the adapter's process ended: exception (0xE0000001) at a.dll+0x1",
     "The adapter's process ended in a call: exception (0xE0000001) at a.dll+0x1"},
    {"CrashInItsOwnThread",
     {"in a thread of the adapter's own",
      "integer division by zero (0xC0000094) at op20pt32.dll+0x2F00, called from x.dll+0x10"},
     "BUSPEEK_PROBE: the adapter's process ended: 0xC0000094 at op20pt32.dll+0x2F00",
     "The adapter's process ended in a thread of the adapter's own: integer division by zero "
     "(0xC0000094) at op20pt32.dll+0x2F00, called from x.dll+0x10"},
    {"LongModuleKeepsItsOffset",
     {"in a call", "access violation (0xC0000005) reading address 0xFFFFFFFFFFFFFFFF at " +
                       LongModule + "+0x7FFE1A2B"},
     "BUSPEEK_PROBE: adapter's process ended: 0xC0000005 at VeryLo...4.dll+0x7FFE1A2B",
     nullptr},
    {"OutsideAnyModule",
     {"in a call", "illegal instruction (0xC000001D) at 0x7FFE0000DEAD"},
     "BUSPEEK_PROBE: the adapter's process ended: 0xC000001D at 0x7FFE0000DEAD",
     nullptr},
    {"ExitCode",
     {"", "exit code 7"},
     "BUSPEEK_PROBE: the adapter's process ended (exit code 7)",
     "The adapter's process ended (exit code 7)"},
    {"DamagedReply",
     {"after a damaged reply", ""},
     "BUSPEEK_PROBE: the adapter's process ended after a damaged reply",
     "The adapter's process ended after a damaged reply"},
    {"WhileLoading",
     {"while it loaded the adapter", ""},
     "BUSPEEK_PROBE: the adapter's process ended while it loaded the adapter",
     "The adapter's process ended while it loaded the adapter"},
    {"CrashWhileLoading",
     {"while it loaded the adapter",
      "access violation (0xC0000005) reading address 0x10 at vci.dll+0x1A2B"},
     "BUSPEEK_PROBE: the adapter's process ended: 0xC0000005 at vci.dll+0x1A2B",
     nullptr},
    {"JustEnded",
     {"", ""},
     "BUSPEEK_PROBE: the adapter's process ended",
     "The adapter's process ended"},
    // A host's words are no more trusted than its adapter: of a form not
    // ours, the start is kept.
    {"FaultOfAnotherForm",
     {"in a call", std::string(200, 'x')},
     "BUSPEEK_PROBE: adapter's process ended: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...",
     nullptr},
};

class HostEndedCase : public ::testing::TestWithParam<EndedCase> {};

TEST_P(HostEndedCase, FitsWithWhatMattersFirst) {
    const EndedCase& c = GetParam();
    const std::string brief = HostEndedBrief(c.ending);
    EXPECT_EQ(brief, c.brief);
    EXPECT_LE(brief.size(), ErrorTextRoom);
    if (c.whole) {
        EXPECT_EQ(HostEndedText(c.ending), c.whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostEndedCase, ::testing::ValuesIn(endedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    std::vector<TextPart> parts;
    const char* expected;
};

const std::string LongName(120, 'N');

const FitCase fitCases[] = {
    {"FitsAsItIs",
     {{"BUSPEEK_PROBE: "}, {"no adapter chosen", 1}},
     "BUSPEEK_PROBE: no adapter chosen"},
    {"SystemWordsGiveWayAtAWord",
     {{"BUSPEEK_PROBE: cannot load "},
      {"vci32.dll", 0, Cut::Middle},
      {" (126)"},
      {": The specified module could not be found", 0, Cut::End}},
     "BUSPEEK_PROBE: cannot load vci32.dll (126): The specified module could not..."},
    {"LongNameLosesItsMiddle",
     {{"BUSPEEK_PROBE: adapter '"}, {LongName, 0, Cut::Middle}, {"' is not installed"}},
     "BUSPEEK_PROBE: adapter 'NNNNNNNNNNNNNNNNN...NNNNNNNNNNNNNNNNN' is not installed"},
    {"LastCutFirst",
     {{"BUSPEEK_PROBE: cannot load "},
      {LongName + ".dll", 0, Cut::Middle},
      {" (126)"},
      {": The specified module could not be found", 0, Cut::End}},
     "BUSPEEK_PROBE: cannot load NNNNNNNNNNNNNNNNNN...NNNNNNNNNNNNNN.dll (126): Th..."},
    {"HighestDropFirst",
     {{"0123456789"}, {"-second", 1}, {"-first", 2}, {std::string(60, '.')}},
     "0123456789-second............................................................"},
    {"DroppedLeavesItsShorterForm",
     {{std::string(60, '.')}, {" access violation (0xC0000005)", 1, Cut::Never, " 0xC0000005"}},
     "............................................................ 0xC0000005"},
    {"NothingGivesWay", {{std::string(100, 'x')}}, nullptr},
};

class FitErrorTextCase : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitErrorTextCase, KeepsWhatMattersWithinItsRoom) {
    const FitCase& c = GetParam();
    const std::string text = FitErrorText(c.parts);
    EXPECT_LE(text.size(), ErrorTextRoom) << text;
    if (c.expected) {
        EXPECT_EQ(text, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FitErrorTextCase, ::testing::ValuesIn(fitCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
