#pragma once

#include "platform/Controls.h"
#include "platform/GdiObjects.h"

#include <initializer_list>
#include <vector>

struct FontSpec {
    const char* face;
    int height; // negative: character height in pixels at 96 dots per inch
    bool bold;
};

// A form as designed at 96 dots per inch.
struct FormSpec {
    const char* className;
    const char* caption;
    int clientWidth;
    int clientHeight;
    FontSpec font;
    int designTextHeight; // the form font's text height when it was designed
};

// One child control as designed; its window is created from this line.
struct ControlSpec {
    TControl& control;
    int id; // above IDCONTINUE: Enter and Esc send the dialog command IDs to the form
    const char* windowClass;
    const char* text;
    int left, top, width, height;
    DWORD style;
    const FontSpec* font; // null: the form's font
    COLORREF color;       // text colour of a label
};

// A fixed-size top-level window owned by the application window, centred on
// the desktop and scaled when the screen's text is larger than designed.
class TForm {
public:
    explicit TForm(const FormSpec& spec);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return window_; }
    // Shows the window; once it is active, its first control in tab order
    // has the focus.
    void Show(int showCommand) { ShowWindow(window_, showCommand); }
    void Close() { PostMessageA(window_, WM_CLOSE, 0, 0); }
    // Enter presses the focused button; Tab and the arrows move the focus.
    bool PreTranslateMessage(MSG& message);

    // Runs once the window and its controls exist, before it is first shown.
    virtual void FormCreate() {}

protected:
    void CreateControls(std::initializer_list<ControlSpec> controls);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT ControlColor(HDC dc, HWND control);
    void Clicked(HWND control);
    void Activated(WPARAM state);
    int Scale(int pixels) const { return MulDiv(pixels, textHeight_, designTextHeight_); }
    HFONT Font(const FontSpec& spec);

    HWND window_ = nullptr;
    FontSpec formFont_;
    int designTextHeight_;
    int textHeight_;
    struct OwnedFont {
        const FontSpec* spec;
        GdiFont font;
    };
    std::vector<OwnedFont> fonts_;
    std::vector<TControl*> controls_;
    // The control that had the focus when the window was last deactivated.
    HWND lastFocus_ = nullptr;
};
