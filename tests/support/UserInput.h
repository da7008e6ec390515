#pragma once

// The user at the keyboard and the mouse. What they do goes, through the
// system's input queue, to whichever window has the foreground.

#include <windows.h>

void TypeKey(WORD key);    // presses and releases it
void ClickOn(HWND window); // the left button, at the window's centre

// A top-level window of the test's own, standing for another program's
// window that the user switches to.
class OtherWindow {
public:
    OtherWindow();
    ~OtherWindow();
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;

    HWND Handle() const { return window_; }
    // Brings it to the foreground, as a click on it does.
    void Activate() const { SetForegroundWindow(window_); }
    // How often it has lost the activation, once what is queued for it has
    // been dispatched.
    int Deactivations();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
    int deactivations_ = 0;
};
