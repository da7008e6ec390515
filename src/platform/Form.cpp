/*
 * Creates a scaled top-level window and its child controls, and routes their messages back to the
 * object. The constructor measures the form font first, because Scale relies on the result for the
 * sizes and fonts that follow; CreateControls then fills the window and records the controls.
 * WindowProc finds the object through the window's user data and hands over to HandleMessage,
 * which looks through the recorded controls for clicks and label colours. Destroying the main
 * form's window posts the quit message that ends the application's loop.
 */
#include "platform/Form.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/WindowClass.h"

#include <algorithm>

namespace {

constexpr DWORD FormStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

HFONT CreateSpecFont(const FontSpec& spec, int height) {
    return CreateFontA(height, 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, spec.face);
}

// The text height of a font on this screen, as designed at 96 dots per inch.
int MeasureTextHeight(const FontSpec& spec) {
    // Declared before the DC, so that it is deselected and the DC released before the font is
    // deleted.
    GdiFont font(CreateSpecFont(spec, spec.height));
    WindowDC screen(nullptr);
    SelectedObject selected(screen.get(), font.get());
    TEXTMETRICA metrics = {};
    GetTextMetricsA(screen.get(), &metrics);
    return metrics.tmHeight;
}

} // namespace

TForm::TForm(const FormSpec& spec)
    : formFont_(spec.font), designTextHeight_(spec.designTextHeight),
      textHeight_(MeasureTextHeight(spec.font)) {
    RegisterWindowClass(spec.className, WindowProc);
    // Only the client area is scaled; the frame is added at its real size. With a text height of
    // 16 against a designed 13, a width of 100 becomes 123.
    RECT frame = {0, 0, Scale(spec.clientWidth), Scale(spec.clientHeight)};
    AdjustWindowRectEx(&frame, FormStyle, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // A form larger than the desktop starts at 0, which keeps its caption reachable.
    const int left = std::max(0, (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2);
    const int top = std::max(0, (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2);
    if (!CreateWindowExA(0, spec.className, spec.caption, FormStyle, left, top, width, height,
                         Application.Handle(), nullptr, GetModuleHandleA(nullptr), this))
        throw Exception("Error creating window");
    SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(Font(formFont_)), FALSE);
}

TForm::~TForm() {
    // Null once the user has closed the window, as WM_NCDESTROY clears it.
    if (window_)
        DestroyWindow(window_);
}

void TForm::CreateControls(std::initializer_list<ControlSpec> controls) {
    for (const ControlSpec& spec : controls) {
        HWND child = CreateWindowExA(
            0, spec.windowClass, spec.text, WS_CHILD | WS_VISIBLE | spec.style, Scale(spec.left),
            Scale(spec.top), Scale(spec.width), Scale(spec.height), window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), GetModuleHandleA(nullptr),
            nullptr);
        if (!child)
            throw Exception(std::string("Error creating window for ") + spec.windowClass);
        // Handle and font come before TextChanged, since a label measures itself with both.
        spec.control.window_ = child;
        SendMessageA(child, WM_SETFONT,
                     reinterpret_cast<WPARAM>(Font(spec.font ? *spec.font : formFont_)), FALSE);
        if (auto* label = dynamic_cast<TLabel*>(&spec.control))
            label->color_ = spec.color;
        spec.control.TextChanged();
        // Only the address is kept, so the control must live as long as the form's window.
        controls_.push_back(&spec.control);
    }
}

HFONT TForm::Font(const FontSpec& spec) {
    // Matched by address, not content: a spec must stay in place while the form lives, and equal
    // specs at two addresses get a font each.
    for (const OwnedFont& owned : fonts_)
        if (owned.spec == &spec)
            return owned.font.get();
    fonts_.push_back({&spec, GdiFont(CreateSpecFont(spec, Scale(spec.height)))});
    return fonts_.back().font.get();
}

bool TForm::PreTranslateMessage(MSG& message) {
    // A focused button is clicked directly; IsDialogMessageA would turn Enter into a dialog
    // command ID, which matches no control of the form.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
        GetParent(message.hwnd) == window_ &&
        (SendMessageA(message.hwnd, WM_GETDLGCODE, 0, 0) &
         (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        SendMessageA(message.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    return IsDialogMessageA(window_, &message) != FALSE;
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* created =
            static_cast<TForm*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        created->window_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages such as WM_GETMINMAXINFO can come before WM_NCCREATE, when no object is attached
    // yet.
    if (!form)
        return DefWindowProcA(window, message, wParam, lParam);
    // No error may cross into Windows: it ends the handler and is shown here.
    try {
        return form->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        Application.ShowException(error);
    } catch (...) {
        Application.ShowException(Exception("Unknown error"));
    }
    return 0;
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // BN_CLICKED is 0, so the handle in lParam is what tells a control's click from a bare
        // command ID.
        if (HIWORD(wParam) == BN_CLICKED && lParam)
            Clicked(reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_ACTIVATE:
        Activated(wParam);
        return 0;
    case WM_CTLCOLORSTATIC:
        return ControlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_NCDESTROY: {
        // Default handling still needs window_; clearing it afterwards keeps the destructor from
        // destroying the window twice. Run clears its main form before deleting the forms, so no
        // second quit message is posted then.
        const LRESULT result = DefWindowProcA(window_, message, wParam, lParam);
        const bool wasMain = Application.MainForm() == this;
        window_ = nullptr;
        if (wasMain)
            PostQuitMessage(0);
        return result;
    }
    }
    return DefWindowProcA(window_, message, wParam, lParam);
}

LRESULT TForm::ControlColor(HDC dc, HWND control) {
    for (TControl* child : controls_) {
        auto* label = dynamic_cast<TLabel*>(child);
        if (label && label->Handle() == control) {
            SetTextColor(dc, label->Color());
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
    }
    return DefWindowProcA(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                          reinterpret_cast<LPARAM>(control));
}

void TForm::Clicked(HWND control) {
    for (TControl* child : controls_) {
        auto* button = dynamic_cast<TButton*>(child);
        if (button && button->Handle() == control && button->OnClick)
            button->OnClick();
    }
}

// As a dialog does: the focus leaves with the activation and comes back to
// the same control, or to the next one in tab order where that one is now
// disabled.
void TForm::Activated(WPARAM state) {
    if (LOWORD(state) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window_, focus))
            lastFocus_ = focus;
        return;
    }
    if (HIWORD(state)) // minimised
        return;
    // On first activation nothing is remembered, and the null start makes GetNextDlgTabItem give
    // the first control in tab order.
    HWND target = lastFocus_ && IsWindow(lastFocus_) ? lastFocus_ : nullptr;
    if (!target || !IsWindowEnabled(target) || !IsWindowVisible(target))
        target = GetNextDlgTabItem(window_, target, FALSE);
    SetFocus(target ? target : window_);
}
