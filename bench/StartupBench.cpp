// Times how long each program takes from its start until its window is
// shown, ours against a bare Win32 window program, alternating runs.

#include "platform/Module.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Search {
    DWORD processId;
    const char* className;
    HWND found;
};

BOOL CALLBACK Match(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD processId = 0;
    char name[64] = "";
    GetWindowThreadProcessId(window, &processId);
    GetClassNameA(window, name, sizeof name);
    if (processId == search.processId && std::string(name) == search.className &&
        IsWindowVisible(window)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// Milliseconds from CreateProcess to a visible window of the class; the
// program is closed again afterwards. Negative when it never showed one.
double TimeToWindow(const std::string& exe, const char* className) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + exe + "\"";
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return -1;
    Search search = {process.dwProcessId, className, nullptr};
    double took = -1;
    for (int poll = 0; poll < 20000 && !search.found; ++poll) {
        EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            Sleep(1);
    }
    if (search.found) {
        took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
        PostMessageA(search.found, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return took;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    const std::string ours = ExecutableDirectory() + "PXM61907.exe";
    const std::string minimal = ExecutableDirectory() + "minimal_window.exe";
    TimeToWindow(ours, "TForm1"); // warm the file cache and Wine's first start
    TimeToWindow(minimal, "MinimalWindow");
    std::vector<double> oursMs, minimalMs;
    int failed = 0;
    for (int run = 0; run < 21; ++run) {
        const double a = TimeToWindow(ours, "TForm1");
        const double b = TimeToWindow(minimal, "MinimalWindow");
        // A run where either program showed no window says nothing about speed.
        if (a < 0 || b < 0) {
            ++failed;
            continue;
        }
        oursMs.push_back(a);
        minimalMs.push_back(b);
    }
    if (oursMs.empty()) {
        std::printf("startup_to_window: no run showed both windows\n");
        return 1;
    }
    const double a = Median(oursMs), b = Median(minimalMs);
    const double bestA = *std::min_element(oursMs.begin(), oursMs.end());
    const double bestB = *std::min_element(minimalMs.begin(), minimalMs.end());
    std::printf("startup_to_window runs=%zu failed=%d median: ours_ms=%.1f minimal_ms=%.1f "
                "ratio=%.2f; best: ours_ms=%.1f minimal_ms=%.1f ratio=%.2f\n",
                oursMs.size(), failed, a, b, a / b, bestA, bestB, bestA / bestB);
    return failed == 0 ? 0 : 1;
}
