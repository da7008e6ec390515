/*
 * Shows a modal message box built from plain windows. ShowMessage measures the text in the
 * system's message font, creates the dialog to fit, disables the owner and runs its own message
 * loop. DialogProc shares one flag with that loop: it sits on ShowMessage's stack, reaches the
 * procedure through the window's user data, and ends the loop once OK, Esc or the close box sets
 * it. Font and flag therefore have to outlive the window.
 */
#include "platform/Dialogs.h"

#include "platform/Application.h"
#include "platform/GdiObjects.h"
#include "platform/WindowClass.h"

#include <algorithm>

namespace {

const char* const DialogClass = "TMessageForm";

LRESULT CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for the messages sent during creation, since ShowMessage stores the pointer only
    // afterwards; hence the tests below.
    auto* closed = reinterpret_cast<bool*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        // Esc arrives as IDCANCEL from IsDialogMessageA, although no button has that ID.
        if (closed && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
            *closed = true;
        return 0;
    // The window isn't destroyed here: ShowMessage does that itself, after enabling the owner.
    case WM_CLOSE:
        if (closed)
            *closed = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

GdiFont MessageFont() {
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return GdiFont(CreateFontIndirectA(&metrics.lfMessageFont));
}

struct Layout {
    SIZE text;
    int margin;
    SIZE button;
};

// The text wraps at half the width of the primary screen.
Layout Measure(const std::string& text, HFONT font) {
    WindowDC screen(nullptr);
    SelectedObject selected(screen.get(), font);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(screen.get(), &metrics);
    RECT bounds = {0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
    DrawTextA(screen.get(), text.c_str(), static_cast<int>(text.size()), &bounds,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    // Sizes follow the font height, with integer division: a height of 13 gives a margin of 13 and
    // a 75 by 25 button, a height of 16 gives 16 and 92 by 30.
    const int unit = metrics.tmHeight;
    return {{bounds.right, bounds.bottom}, unit, {unit * 75 / 13, unit * 25 / 13}};
}

HWND CreateDialogWindow(const std::string& text, HWND owner, const Layout& layout, HFONT font) {
    const int clientWidth = std::max(layout.text.cx, layout.button.cx) + 2 * layout.margin;
    // Three margins: above the text, between text and button, and below the button.
    const int clientHeight = layout.text.cy + layout.button.cy + 3 * layout.margin;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT frame = {0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND dialog = CreateWindowExA(WS_EX_DLGMODALFRAME, DialogClass, Application.Title().c_str(),
                                  style, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                  (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
                                  owner, nullptr, instance, nullptr);
    if (!dialog)
        return nullptr;
    HWND label = CreateWindowExA(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX,
                                 layout.margin, layout.margin, layout.text.cx, layout.text.cy,
                                 dialog, nullptr, instance, nullptr);
    HWND ok =
        CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                        (clientWidth - layout.button.cx) / 2, layout.text.cy + 2 * layout.margin,
                        layout.button.cx, layout.button.cy, dialog,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
    for (HWND child : {label, ok})
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return dialog;
}

} // namespace

void ShowMessage(const std::string& text) {
    RegisterWindowClass(DialogClass, DialogProc);
    // The label and the button only borrow the font handle, so the font is declared here to last
    // beyond DestroyWindow.
    const GdiFont font = MessageFont();
    TForm* form = Application.MainForm();
    HWND owner = form && form->Handle() ? form->Handle() : Application.Handle();
    HWND dialog = CreateDialogWindow(text, owner, Measure(text, font.get()), font.get());
    if (!dialog)
        return;
    bool closed = false;
    SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&closed));

    // An owner that was disabled already, say under another dialog, has to stay so when this one
    // closes.
    const bool ownerWasEnabled = IsWindowEnabled(owner);
    EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOWNORMAL);
    SetFocus(GetDlgItem(dialog, IDOK));
    MSG message;
    while (!closed && GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    if (!closed) // the loop met WM_QUIT: leave it for the main loop
        PostQuitMessage(static_cast<int>(message.wParam));
    // The owner comes back before the dialog goes, so that it is activated again.
    if (ownerWasEnabled)
        EnableWindow(owner, TRUE);
    DestroyWindow(dialog);
}
