/*
 * Reads and changes standard controls by sending messages to the window handle that TForm stores
 * in each one. Text, entries and selection live in the window alone, so nothing here can go stale.
 * Setting a text ends in TextChanged, through which a label resizes itself.
 */
#include "platform/Controls.h"

#include "platform/GdiObjects.h"

std::string TControl::Text() const {
    std::vector<char> text(GetWindowTextLengthA(window_) + 1, '\0');
    GetWindowTextA(window_, text.data(), static_cast<int>(text.size()));
    return text.data();
}

void TControl::SetText(const std::string& text) {
    SetWindowTextA(window_, text.c_str());
    TextChanged();
}

void TControl::SetEnabled(bool enabled) {
    // Asked before disabling, so that the answer doesn't depend on what disabling does to the
    // focus.
    const bool hadFocus = GetFocus() == window_;
    EnableWindow(window_, enabled);
    if (!enabled && hadFocus)
        SetFocus(GetNextDlgTabItem(GetParent(window_), window_, FALSE));
}

void TLabel::TextChanged() {
    WindowDC dc(Handle());
    // A fresh DC carries the system font, so the label's own has to be selected or the measured
    // size would be wrong.
    SelectedObject font(dc.get(),
                        reinterpret_cast<HFONT>(SendMessageA(Handle(), WM_GETFONT, 0, 0)));
    const std::string text = Text();
    RECT bounds = {0, 0, 0, 0};
    DrawTextA(dc.get(), text.c_str(), static_cast<int>(text.size()), &bounds,
              DT_CALCRECT | DT_LEFT | DT_EXPANDTABS);
    SetWindowPos(Handle(), nullptr, 0, 0, bounds.right, bounds.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TComboBox::Count() const {
    return static_cast<int>(SendMessageA(Handle(), CB_GETCOUNT, 0, 0));
}

std::string TComboBox::Item(int index) const {
    const LRESULT length = SendMessageA(Handle(), CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR)
        return {};
    std::vector<char> text(length + 1, '\0');
    SendMessageA(Handle(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
    // This drops the selection too: ItemIndex gives -1 until an entry is picked or set.
    SendMessageA(Handle(), CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items)
        SendMessageA(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

int TComboBox::ItemIndex() const {
    return static_cast<int>(SendMessageA(Handle(), CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index) {
    SendMessageA(Handle(), CB_SETCURSEL, index, 0);
}
