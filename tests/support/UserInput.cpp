#include "UserInput.h"

void TypeKey(WORD key) {
    INPUT input[2] = {};
    for (INPUT& event : input) {
        event.type = INPUT_KEYBOARD;
        event.ki.wVk = key;
        event.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
    }
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

void ClickOn(HWND window) {
    RECT area;
    GetWindowRect(window, &area);
    // Absolute positions run from 0 to 65535 across the primary screen.
    const int x = (area.left + area.right) / 2 * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    const int y = (area.top + area.bottom) / 2 * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    INPUT input[3] = {};
    const DWORD flags[3] = {MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, MOUSEEVENTF_LEFTDOWN,
                            MOUSEEVENTF_LEFTUP};
    for (int i = 0; i < 3; ++i) {
        input[i].type = INPUT_MOUSE;
        input[i].mi.dx = x;
        input[i].mi.dy = y;
        input[i].mi.dwFlags = flags[i] | MOUSEEVENTF_ABSOLUTE;
    }
    SendInput(3, input, sizeof(INPUT));
}

OtherWindow::OtherWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TestOtherWindow";
    RegisterClassA(&windowClass); // fails harmlessly when already registered
    window_ =
        CreateWindowExA(0, "TestOtherWindow", "Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        0, 0, 200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

OtherWindow::~OtherWindow() {
    DestroyWindow(window_);
}

int OtherWindow::Deactivations() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    return deactivations_;
}

LRESULT CALLBACK OtherWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<OtherWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self && message == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE)
        ++self->deactivations_;
    return DefWindowProcA(window, message, wParam, lParam);
}
