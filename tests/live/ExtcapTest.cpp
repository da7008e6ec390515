#include "live/core/Extcap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = ExtcapRequest::Action;

struct ArgumentsCase {
    std::vector<std::string> args;
    Action action;
    const char* interface;
    const char* fifo;
    const char* filter;
};

// As Wireshark asks, on Windows and elsewhere.
const ArgumentsCase ArgumentsCases[] = {
    {{"--extcap-interfaces", "--extcap-version=4.0"}, Action::Interfaces, "", "", ""},
    {{"--extcap-config", "--extcap-interface", "buspeek_probe"},
     Action::Config,
     "buspeek_probe",
     "",
     ""},
    {{"--extcap-dlts", "--extcap-interface=buspeek_probe"}, Action::Dlts, "buspeek_probe", "", ""},
    {{"--capture", "--extcap-interface", "buspeek_probe", "--fifo",
      "\\\\.\\pipe\\wireshark_extcap_buspeek_probe_20261217", "--process", "Flash Tool"},
     Action::Capture,
     "buspeek_probe",
     "\\\\.\\pipe\\wireshark_extcap_buspeek_probe_20261217",
     "Flash Tool"},
    {{"--capture", "--debug", "--extcap-capture-filter", "can", "--fifo=/tmp/x", "--process="},
     Action::Capture,
     "",
     "/tmp/x",
     ""},
    {{"--fifo"}, Action::Unknown, "", "", ""},
    {{}, Action::Unknown, "", "", ""},
};

TEST(ExtcapArguments, AreReadAsWiresharkGivesThem) {
    for (const ArgumentsCase& c : ArgumentsCases) {
        const ExtcapRequest request = ParseExtcapArguments(c.args);
        const std::string context = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(request.action, c.action) << context;
        EXPECT_EQ(request.interface, c.interface) << context;
        EXPECT_EQ(request.fifo, c.fifo) << context;
        EXPECT_EQ(request.processFilter, c.filter) << context;
    }
}

TEST(TraceProcess, IsTheProgramAndItsIdFromTheTraceName) {
    const struct {
        const char* baseName;
        const char* program;
        const char* label;
    } cases[] = {
        {"20261217-073850-j2534_client-412", "j2534_client", "j2534_client 412"},
        {"20261217-073850-Flash-Tool 2-65540", "Flash-Tool 2", "Flash-Tool 2 65540"},
        {"20261217-073850--412", "20261217-073850--412", "20261217-073850--412"},
        {"20261217-073850-tool-", "20261217-073850-tool-", "20261217-073850-tool-"},
        {"2026121-073850-tool-1", "2026121-073850-tool-1", "2026121-073850-tool-1"},
        {"copy of a trace", "copy of a trace", "copy of a trace"},
    };
    for (const auto& c : cases) {
        const TraceProcess process = TraceProcessOf(c.baseName);
        EXPECT_EQ(process.program, c.program) << c.baseName;
        EXPECT_EQ(process.label, c.label) << c.baseName;
    }
}

TEST(ProgramFilter, TakesNamesThatContainItIgnoringCase) {
    const struct {
        const char* program;
        const char* filter;
        bool matches;
    } cases[] = {
        {"FlashTool", "", true},
        {"FlashTool", "flash", true},
        {"FlashTool", "TOOL", true},
        {"FlashTool", "FlashTool", true},
        {"FlashTool", "FlashTools", false},
        {"j2534_client", "flash", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramMatches(c.program, c.filter), c.matches) << c.program << " " << c.filter;
}

} // namespace
