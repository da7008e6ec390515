// The Start menu's "BUSPEEK_PROBE Traces": its program completes what
// processes left behind and opens the trace folder.

#include "support/RunProgram.h"
#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

struct FoundWindow {
    std::string part;
    HWND window;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM found) {
    auto* wanted = reinterpret_cast<FoundWindow*>(found);
    char title[512] = "";
    GetWindowTextA(window, title, sizeof title);
    if (IsWindowVisible(window) && std::string(title).find(wanted->part) != std::string::npos) {
        wanted->window = window;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window whose title holds part, waited for a while.
HWND WindowTitled(const std::string& part) {
    FoundWindow found = {part, nullptr};
    for (int waited = 0; waited < 100 && !found.window; ++waited) {
        EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&found));
        if (!found.window)
            Sleep(100);
    }
    return found.window;
}

TEST_F(TraceTest, TheTracesShortcutCompletesWhatWasLeftBehindAndOpensTheFolder) {
    RunClient(DeviceArgument() + " --killed", 3);
    ASSERT_FALSE(JournalFiles("*.journal-*").empty()) << "the killed client left no journal";
    // An old trace past the folder's bound, which the completed one fits.
    testreg::SetValue(OwnKey, "TraceFolderLimitMB", testreg::Dword(1));
    for (const char* extension : {".txt", ".pcapng"})
        std::ofstream(TracesDir() + "20200101-000000-diag-1" + extension, std::ios::binary)
            << std::string(1 << 20, 'x');

    unsigned long exitCode = 1;
    RunProgram("\"" + FullPath(TestsDir() + "..\\bin\\PXM61907Traces.exe") + "\"", exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    bool completed = false;
    // The completion's line is the log's last, before its summary.
    for (const std::string& name : Files("*-j2534_client-*.txt")) {
        const std::vector<std::string> lines = Lines(Contents(name));
        completed |= !lines.empty() &&
                     std::regex_search(lines.back(),
                                       std::regex(R"(trace completed later by )"
                                                  R"(PXM61907Traces\.exe \(process \d+\)\.$)"));
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(Files("20200101-000000-diag-1.*").empty()) << "the folder's bound was not kept";

    const HWND folder = WindowTitled("Traces");
    EXPECT_NE(folder, nullptr) << "no window shows the trace folder";
    if (folder)
        PostMessageA(folder, WM_CLOSE, 0, 0);
}

} // namespace
