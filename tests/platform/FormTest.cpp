/*
 * Checks the window layer with real windows: error message punctuation, layout scaled by the
 * measured font height, focus movement, list contents and the application's error box. Most tests
 * build a TestForm and compare what Win32 reports about its windows with numbers worked out from
 * the design. The last test needs two threads, because showing the error box blocks the
 * application's thread until somebody closes it.
 */
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Form.h"

#include "support/UserInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(WithFullStop, AddsAStopOnlyAfterCharactersThatSortAboveIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // The last byte is compared with the full stop, 46. The slash is 47 and the digit 9 is 57, so
    // both get a stop; the quote (39), exclamation mark (33) and comma (44) don't. The byte E0 has
    // to count as 224: as a signed char it would be -32 and get none.
    const Case cases[] = {
        {"Invalid argument to date encode", "Invalid argument to date encode."},
        {"Failed to set data for 'CAN'", "Failed to set data for 'CAN'"},
        {"Registry write error!", "Registry write error!"},
        {"Ends with a stop.", "Ends with a stop."},
        {"Ends with a digit 9", "Ends with a digit 9."},
        {"Ends with a slash/", "Ends with a slash/."},
        {"Ends in Cyrillic \xE0", "Ends in Cyrillic \xE0."},
        {"Ends with a comma,", "Ends with a comma,"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithFullStop(c.message), c.shown) << c.message;
}

const FontSpec Bold = {"MS Sans Serif", -11, true};

// A small form with one of each control, designed on a screen whose form
// font was designTextHeight pixels high.
class TestForm : public TForm {
public:
    explicit TestForm(int designTextHeight)
        : TForm({"TTestForm", "Test", 200, 100, {"MS Sans Serif", -11, false}, designTextHeight}) {
        // Runs in the constructor's body because the rows refer to the members below, which are
        // constructed only after the base class. The order of the rows is also the tab order that
        // the focus tests rely on: first, list, second.
        CreateControls({
            {label, 100, "STATIC", "A&B", 10, 20, 30, 16, 0, &Bold, RGB(0, 128, 128)},
            {first, 101, "BUTTON", "First", 10, 50, 60, 20, WS_TABSTOP, nullptr, 0},
            {list, 102, "COMBOBOX", "", 80, 50, 100, 100, WS_TABSTOP | CBS_DROPDOWNLIST, nullptr,
             0},
            {second, 103, "BUTTON", "Second", 10, 75, 60, 20, WS_TABSTOP, nullptr, 0},
        });
    }
    TLabel label;
    TButton first;
    TComboBox list;
    TButton second;
};

// Gives the child's rectangle in the parent's client coordinates, which the design uses. The
// rectangle is converted as two points, from the screen (null) to the parent.
RECT PlaceIn(HWND parent, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

int TextWidth(HWND window, const std::string& text, UINT flags) {
    HDC dc = GetDC(window);
    // A fresh device context has the system font, so the control's own font must be selected or
    // the width would be that of other letters.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    RECT bounds = {0, 0, 0, 0};
    DrawTextA(dc, text.c_str(), -1, &bounds, DT_CALCRECT | flags);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return bounds.right;
}

TEST(Form, KeepsItsDesignWhenTheFontIsAsHighAsDesigned) {
    // 13 is the height the form's font measures here, so the scale is 1 and the design numbers
    // come back unchanged.
    TestForm form(13);
    RECT client;
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 100);
    const RECT button = PlaceIn(form.Handle(), form.first.Handle());
    EXPECT_EQ(button.left, 10);
    EXPECT_EQ(button.top, 50);
    EXPECT_EQ(button.right - button.left, 60);
}

TEST(Form, ScalesEverythingByTheMeasuredTextHeight) {
    // Designed where the font measured 10 pixels; here it measures 13.
    TestForm form(10);
    RECT client;
    GetClientRect(form.Handle(), &client);
    // 200 * 13 / 10. The design size is that of the client area, without borders and caption.
    EXPECT_EQ(client.right, 260);
    EXPECT_EQ(client.bottom, 130);
    const RECT button = PlaceIn(form.Handle(), form.second.Handle());
    EXPECT_EQ(button.left, 13);
    EXPECT_EQ(button.top, 98); // 97.5 rounded
    EXPECT_EQ(button.right - button.left, 78);
    EXPECT_EQ(button.bottom - button.top, 26);
    LOGFONTA font = {};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(form.first.Handle(), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -14); // -11 * 13 / 10
}

TEST(Form, LabelSizesItselfToItsTextWithoutTheAccessMark) {
    TestForm form(13);
    const HWND label = form.label.Handle();
    const RECT designed = PlaceIn(form.Handle(), label);
    EXPECT_EQ(designed.left, 10);
    EXPECT_EQ(designed.right - designed.left, TextWidth(label, "AB", DT_NOPREFIX));
    // Makes sure that the mark has a width of its own, so the check above really tells the two
    // texts apart.
    EXPECT_LT(designed.right - designed.left, TextWidth(label, "A&B", DT_NOPREFIX));

    form.label.SetText("a much longer text");
    const RECT grown = PlaceIn(form.Handle(), label);
    EXPECT_EQ(grown.left, 10) << "grows to the right from its left edge";
    EXPECT_EQ(grown.right - grown.left, TextWidth(label, "a much longer text", 0));
}

TEST(Form, DisablingTheFocusedControlPassesTheFocusOn) {
    TestForm form(13);
    form.Show(SW_SHOWNORMAL);
    EXPECT_EQ(GetFocus(), form.first.Handle()) << "the first in tab order has the focus";
    form.first.SetEnabled(false);
    EXPECT_FALSE(form.first.Enabled());
    EXPECT_EQ(GetFocus(), form.list.Handle());
    form.second.SetEnabled(false); // not focused: the focus stays
    EXPECT_EQ(GetFocus(), form.list.Handle());
}

// Another window takes the activation; meanwhile the control may be disabled.
TEST(Form, ActivatedAgainItGivesTheFocusBackOrToTheNextEnabledControl) {
    // Members are named by pointer because each row is written before its form exists.
    struct Case {
        const char* what;
        bool disableWhileAway;
        TButton TestForm::*focused;
        TButton TestForm::*expected;
    };
    // The control second is the last in tab order, so the search for an enabled one has to wrap
    // round to first.
    const Case cases[] = {
        {"the same control", false, &TestForm::second, &TestForm::second},
        {"past the disabled one, round to the first", true, &TestForm::second, &TestForm::first},
    };
    for (const Case& c : cases) {
        TestForm form(13);
        form.Show(SW_SHOWNORMAL);
        SetFocus((form.*c.focused).Handle());
        OtherWindow other;
        other.Activate();
        // If the focus had never left, the final check could pass without any reactivation.
        ASSERT_NE(GetFocus(), (form.*c.focused).Handle()) << c.what;
        // The form has no focus to pass on at this moment, so the disabled control must be noticed
        // when the form is activated again.
        if (c.disableWhileAway)
            (form.*c.focused).SetEnabled(false);
        SetForegroundWindow(form.Handle());
        EXPECT_EQ(GetFocus(), (form.*c.expected).Handle()) << c.what;
    }
}

TEST(Form, ListReadsEntriesByIndexAndKeepsTheirOrder) {
    TestForm form(13);
    form.list.SetItems({"Zeta", "Acme", "Mid"});
    EXPECT_EQ(form.list.Count(), 3);
    EXPECT_EQ(form.list.Item(0), "Zeta");
    EXPECT_EQ(form.list.Item(2), "Mid");
    // Indexes outside 0 to 2 give empty text instead of an error, so Item(ItemIndex()) works with
    // nothing selected.
    EXPECT_EQ(form.list.Item(-1), "");
    EXPECT_EQ(form.list.Item(3), "");
    EXPECT_EQ(form.list.ItemIndex(), -1);
    form.list.SetItems({"Other"});
    // New items replace the old ones; adding would give 4.
    EXPECT_EQ(form.list.Count(), 1);
}

// ---- The application's error box -----------------------------------------
// A program can't be made to fail inside a handler from outside, so this one
// process is the application, and a second thread is its user.

class MainForm : public TestForm {
public:
    MainForm() : TestForm(13) {}
};

// GetActiveWindow sees only the calling thread's windows, so the user thread has to ask this way.
// The structure starts zeroed, so a failed query reads as no active window.
HWND ActiveWindowOf(DWORD thread) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread, &info);
    return info.hwndActive;
}

// Polls up to 1000 times with 20 ms between, about 20 seconds, and returns false if the condition
// never held.
template <typename Predicate> bool Eventually(Predicate done) {
    for (int poll = 0; poll < 1000; ++poll) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Application, TheErrorBoxComesUpFromTheTaskbarAndGivesTheFocusBack) {
    MainForm* form = nullptr;
    Application.Initialize();
    Application.CreateForm(form);
    ASSERT_TRUE(form);
    Application.ShowMainForm();
    SetFocus(form->second.Handle());
    Application.SetTitle("Test");

    // Taken here because inside the lambda the call would give the user thread's id.
    const DWORD application = GetCurrentThreadId();
    HWND box = nullptr;
    HWND activeAfterTaskbar = nullptr;
    std::thread user([&] {
        // The form's caption is "Test" as well, so the dialog class name #32770 is what singles
        // out the box.
        Eventually([&] { return (box = FindWindowA("#32770", "Test")) != nullptr; });
        OtherWindow other;
        other.Activate();
        // The box must be seen to lose the activation first; otherwise the next wait could end
        // before the taskbar step did anything.
        Eventually([&] { return ActiveWindowOf(application) == nullptr; });
        SetForegroundWindow(Application.Handle()); // its taskbar button
        Eventually([&] { return ActiveWindowOf(application) == box; });
        activeAfterTaskbar = ActiveWindowOf(application);
        TypeKey(VK_RETURN);
        // Where Enter went elsewhere, the box is closed all the same, so that
        // the test ends with its failures instead of waiting forever.
        if (!Eventually([&] { return !IsWindow(box); }))
            PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    // Blocks until the box is closed, so the user thread has to be running already.
    Application.ShowException(Exception("Failed to set data for 'CAN'"));
    // Joined before the assertions: the thread writes the variables they read, and leaving the
    // test with it unjoined would end the process.
    user.join();

    ASSERT_TRUE(box) << "no error box";
    EXPECT_EQ(activeAfterTaskbar, box);
    EXPECT_EQ(GetActiveWindow(), form->Handle());
    EXPECT_EQ(GetFocus(), form->second.Handle());
}

} // namespace
