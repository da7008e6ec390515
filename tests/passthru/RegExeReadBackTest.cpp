// What an independent reader sees: Wine's own reg.exe, asked for the 32-bit view.

#include "passthru/DeviceEntry.h"

#include "support/RunProgram.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits program output at line feeds, strips the carriage return that Windows line ends leave
// behind, and drops blank lines, so that only lines with content are compared.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

TEST(RegExeReadBack, ShowsTheFifteenValuesWithTypesAndData) {
    // Values left from an earlier run would appear as extra lines in the output.
    testreg::DeleteTree(DeviceListKey);
    ASSERT_TRUE(WriteDeviceEntry("C:\\Tools\\Probe\\", "Acme VCI"));
    // Starts as a failure, so the check below can't pass unless a zero was really stored.
    unsigned long exitCode = 1;
    // OwnKeyPath has no root, so HKLM is put in front. The switch selects the 32-bit view, where
    // the entry is written.
    const std::string output =
        RunProgram(std::string("reg.exe query \"HKLM\\") + OwnKeyPath + "\" /reg:32", exitCode);
    // Removed before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the entry in the registry.
    testreg::DeleteTree(DeviceListKey);
    ASSERT_EQ(exitCode, 0u) << output;

    // reg.exe lists the values in its own order, so compare them sorted.
    std::vector<std::string> expected = {
        std::string("HKEY_LOCAL_MACHINE\\") + OwnKeyPath,
        "    CAN    REG_DWORD    0x1",
        "    ConfigApplication    REG_SZ    C:\\Tools\\Probe\\PXM61907.exe",
        "    FunctionLibrary    REG_SZ    C:\\Tools\\Probe\\PXM61907.dll",
        "    TraceAdapter    REG_SZ    Acme VCI",
        "    ISO14230    REG_DWORD    0x1",
        "    ISO15765    REG_DWORD    0x1",
        "    ISO9141    REG_DWORD    0x1",
        "    J1850PWM    REG_DWORD    0x1",
        "    J1850VPW    REG_DWORD    0x1",
        "    Name    REG_SZ    BUSPEEK_PROBE",
        "    SCI_A_ENGINE    REG_DWORD    0x1",
        "    SCI_A_TRANS    REG_DWORD    0x1",
        "    SCI_B_ENGINE    REG_DWORD    0x1",
        "    SCI_B_TRANS    REG_DWORD    0x1",
        "    Vendor    REG_SZ    ORVELD",
    };
    std::vector<std::string> seen = Lines(output);
    // The line with the key's path is sorted along with the values, so it's checked too.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected) << output;
}

} // namespace
