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

void TApplication::ShowMainForm() {
    const int command = StartupShowCommand();
    if (command == SW_SHOWMINNOACTIVE) {
        // The form stays hidden until the application is restored.
        ShowWindow(window_, SW_SHOWMINNOACTIVE);
        return;
    }
    mainForm_->Show(command == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
}

int TApplication::Run() {
    if (failed_ || !mainForm_)
        return 1;
    ShowMainForm();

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
    if (!wasEnabled)
        return;
    EnableWindow(form, TRUE);
    // The box handed the activation back to its owner, this window, while
    // the form was still disabled.
    if (GetActiveWindow() == window_)
        ActivateFront();
}

namespace {

struct FrontSearch {
    HWND application;
    HWND main;
    HWND found;
};

BOOL CALLBACK MatchFront(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<FrontSearch*>(context);
    const HWND owner = GetWindow(window, GW_OWNER);
    if ((owner == search.application || owner == search.main) && IsWindowVisible(window) &&
        IsWindowEnabled(window)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// What the user deals with now: the main form, or the dialog or error box
// that keeps it disabled. Null while the application is out of sight.
HWND TApplication::FrontWindow() const {
    HWND main = mainForm_ ? mainForm_->Handle() : nullptr;
    if (!main || !IsWindowVisible(main))
        return nullptr;
    if (IsWindowEnabled(main))
        return main;
    FrontSearch search = {window_, main, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), MatchFront, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void TApplication::ActivateFront() const {
    if (HWND front = FrontWindow())
        SetActiveWindow(front);
}

LRESULT CALLBACK TApplication::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TForm* form = Application.mainForm_;
    HWND main = form ? form->Handle() : nullptr;
    switch (message) {
    case WM_ACTIVATE:
        // The taskbar button activates this window, which shows nothing; the
        // window in front takes over, so that the keyboard reaches it.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(window))
            Application.ActivateFront();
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
