#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Thin owners-by-name of the standard child controls. The form creates the
// windows and destroys them with itself.
class TControl {
public:
    HWND Handle() const { return window_; }
    std::string Text() const;
    void SetText(const std::string& text);
    bool Enabled() const { return IsWindowEnabled(window_) != FALSE; }
    // Disabling the focused control passes the focus on to the next one.
    void SetEnabled(bool enabled);

protected:
    virtual void TextChanged() {}

private:
    friend class TForm;
    HWND window_ = nullptr;
};

// A static text that sizes itself to its text; "&" marks an access character.
class TLabel : public TControl {
public:
    COLORREF Color() const { return color_; }

private:
    friend class TForm;
    void TextChanged() override;
    COLORREF color_ = 0;
};

class TButton : public TControl {
public:
    std::function<void()> OnClick;
};

// A drop-down list the user picks from but can't type into; unsorted.
class TComboBox : public TControl {
public:
    int Count() const;
    // The text of entry index, or the empty text where there is no entry.
    std::string Item(int index) const;
    // Replaces the entries, keeping their order.
    void SetItems(const std::vector<std::string>& items);
    int ItemIndex() const;
    void SetItemIndex(int index);
};
