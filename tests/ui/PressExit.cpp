// Presses the configurator's Exit button, as a user would; for `make run`
// without a display. With the argument "wait" it only waits until the window
// is shown. Exit code 0 on success.
#include <windows.h>

#include <cstring>

namespace {

HWND WaitForMainWindow() {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        HWND main = FindWindowA("TForm1", "Configurator BUSPEEK_PROBE");
        if (main && IsWindowVisible(main))
            return main;
        Sleep(20);
    }
    return nullptr;
}

bool PressExit(HWND main) {
    DWORD processId = 0;
    GetWindowThreadProcessId(main, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    PostMessageA(FindWindowExA(main, nullptr, "Button", "Exit"), BM_CLICK, 0, 0);
    const bool ended = process && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    if (process)
        CloseHandle(process);
    return ended;
}

} // namespace

int main(int argc, char** argv) {
    HWND main = WaitForMainWindow();
    if (!main)
        return 2;
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0)
        return 0;
    return PressExit(main) ? 0 : 1;
}
