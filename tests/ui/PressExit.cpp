// Presses the configurator's Exit button, as a user would; for `make run`
// without a display. Exit code 0 once the program has gone.
#include <windows.h>

int main() {
    for (int attempt = 0; attempt < 500; ++attempt) {
        HWND main = FindWindowA("TForm1", "Configurator BUSPEEK_PROBE");
        if (main && IsWindowVisible(main)) {
            DWORD processId = 0;
            GetWindowThreadProcessId(main, &processId);
            HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
            PostMessageA(GetDlgItem(main, 5), BM_CLICK, 0, 0);
            const bool ended = process && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
            if (process)
                CloseHandle(process);
            return ended ? 0 : 1;
        }
        Sleep(20);
    }
    return 2;
}
