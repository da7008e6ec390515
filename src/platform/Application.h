#pragma once

#include "platform/Form.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

// The application object: its hidden window carries the title and the
// program's taskbar button and owns every form; the first form created is
// the main form, and closing it ends the message loop.
class TApplication {
public:
    void Initialize();
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);
    HWND Handle() const { return window_; }
    TForm* MainForm() const { return mainForm_; }

    // Creates a form and runs its FormCreate; an error there is shown and
    // the form lives on. An error constructing the form itself clears the
    // reference and makes Run end the program with exit code 1.
    template <typename T> void CreateForm(T*& reference);

    // Shows the main form and dispatches messages until it closes; the
    // process's exit code.
    int Run();
    // Shows the main form and the taskbar button as the process was started:
    // normally, maximised, or minimised without taking the foreground.
    void ShowMainForm();

    // The error box: the error's text, with a full stop where it ends in a
    // letter or digit.
    void ShowException(const std::exception& error);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Adopt(std::unique_ptr<TForm> form);
    int StartupShowCommand() const;
    HWND FrontWindow() const;
    void ActivateFront() const;

    HWND window_ = nullptr;
    std::string title_;
    TForm* mainForm_ = nullptr;
    bool failed_ = false;
    std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication Application;

// The error box's text: a full stop is added where the message ends in a
// character that sorts above "." (a letter or digit, say).
std::string WithFullStop(const std::string& message);

template <typename T> void TApplication::CreateForm(T*& reference) {
    try {
        reference = nullptr;
        auto form = std::make_unique<T>();
        reference = form.get();
        Adopt(std::move(form));
    } catch (const std::exception& error) {
        reference = nullptr;
        failed_ = true;
        ShowException(error);
    }
}
