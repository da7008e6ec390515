#include "platform/Application.h"

#include "platform/WindowClass.h"

TApplication Application;

namespace {

const char* const ApplicationClass = "TApplication";

} // namespace

void TApplication::Initialize() {
    if (window_)
        return;
    RegisterWindowClass(ApplicationClass, WindowProc);
    // A visible window of no size: it shows nothing but the taskbar button.
    window_ = CreateWindowExA(0, ApplicationClass, title_.c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                              0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    if (window_)
        SetWindowTextA(window_, title_.c_str());
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    TForm& created = *form;
    forms_.push_back(std::move(form));
    if (!mainForm_)
        mainForm_ = &created;
    try {
        created.FormCreate();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

int TApplication::StartupShowCommand() const {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
}

int TApplication::Run() {
    if (failed_ || !mainForm_)
        return 1;
    const int command = StartupShowCommand();
    mainForm_->Show(command == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    ShowWindow(window_, command == SW_SHOWMINNOACTIVE ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (mainForm_ && mainForm_->Handle() && mainForm_->PreTranslateMessage(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    mainForm_ = nullptr;
    forms_.clear();
    return static_cast<int>(message.wParam);
}

std::string WithFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

void TApplication::ShowException(const std::exception& error) {
    const std::string text = WithFullStop(error.what());
    // Like any modal box, it keeps the user out of the forms until it's closed.
    HWND form = mainForm_ ? mainForm_->Handle() : nullptr;
    const bool wasEnabled = form && IsWindowEnabled(form);
    if (wasEnabled)
        EnableWindow(form, FALSE);
    MessageBoxA(window_, text.c_str(), title_.c_str(), MB_OK | MB_ICONSTOP);
    if (wasEnabled)
        EnableWindow(form, TRUE);
}

LRESULT CALLBACK TApplication::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TForm* form = Application.mainForm_;
    HWND main = form ? form->Handle() : nullptr;
    switch (message) {
    case WM_ACTIVATE:
        // The taskbar button activates this window; the main form takes over.
        if (LOWORD(wParam) != WA_INACTIVE && main && IsWindowEnabled(main) && !IsIconic(window))
            SetActiveWindow(main);
        return 0;
    case WM_SIZE:
        // Minimising the application takes its main form out of sight with it.
        if (main && wParam == SIZE_MINIMIZED)
            ShowWindow(main, SW_HIDE);
        else if (main && wParam == SIZE_RESTORED && !IsWindowVisible(main))
            ShowWindow(main, SW_SHOW);
        return 0;
    case WM_CLOSE:
        if (form)
            form->Close();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
