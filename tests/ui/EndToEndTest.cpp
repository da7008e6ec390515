// The configurator as its user meets it: the real program, started under
// Wine, read through standard window messages and pressed through them or
// with keys and clicks.

#include "AppDriver.h"

#include "passthru/DeviceEntry.h"
#include "platform/Module.h"
#include "support/DeviceRegistryTest.h"
#include "support/J2534Client.h"
#include "support/TestFiles.h"
#include "support/UserInput.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using testreg::Dword;
using testreg::Sz;

namespace {

using Entries = std::vector<std::string>;

// The companion library's last-write time in a program copy, and how the
// window shows it with the test prefix's date and time settings
// (support/TestLocale.reg).
const SYSTEMTIME LibraryWritten = {2024, 3, 0, 5, 14, 7, 8, 0};
const char* const LibraryLabel = "1.0.0.9 [2024-03-05 14:07:08]";

// The program, with or without its companion library, copied into a directory
// of its own and removed again; the library's last-write time is LibraryWritten.
class ProgramCopy {
public:
    explicit ProgramCopy(bool withLibrary = true) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir_ = std::string(temp) + "pxm-copy\\";
        CreateDirectoryA(dir_.c_str(), nullptr);
        DeleteFileA(Library().c_str());
        if (!CopyFileA((ProgramBinDir() + "PXM61907.exe").c_str(), Exe().c_str(), FALSE))
            ADD_FAILURE() << "cannot copy the program: " << GetLastError();
        if (!withLibrary)
            return;
        if (!CopyFileA((ProgramBinDir() + "PXM61907.dll").c_str(), Library().c_str(), FALSE))
            ADD_FAILURE() << "cannot copy the library: " << GetLastError();
        SetLocalWriteTime(Library(), LibraryWritten);
    }
    ~ProgramCopy() {
        DeleteFileA(Exe().c_str());
        DeleteFileA(Library().c_str());
        RemoveDirectoryA(dir_.c_str());
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Exe() const { return dir_ + "PXM61907.exe"; }

private:
    std::string Library() const { return dir_ + "PXM61907.dll"; }
    std::string dir_;
};

class EndToEnd : public DeviceRegistryTest {
protected:
    void InstallEntry(const testreg::Value& traceAdapter) {
        testreg::CreateKey(OwnKey);
        testreg::SetValue(OwnKey, "TraceAdapter", traceAdapter);
    }
    static std::string Exe() { return ProgramBinDir() + "PXM61907.exe"; }
    // The focus settles on control, or the failure says where it is instead.
    static void ExpectFocusOn(const AppDriver& app, HWND control, const std::string& when) {
        if (!Eventually([&] { return app.Focus() == control; }))
            ADD_FAILURE() << when << ": the focus is on \"" << app.Text(app.Focus())
                          << "\", not on \"" << app.Text(control) << "\"";
    }
    void ExpectEntryWritten(const std::string& dir, const std::string& adapter) {
        EXPECT_EQ(testreg::GetValue(OwnKey, "TraceAdapter"), Sz(adapter));
        EXPECT_EQ(testreg::GetValue(OwnKey, "ConfigApplication"), Sz(dir + "PXM61907.exe"));
        EXPECT_EQ(testreg::GetValue(OwnKey, "FunctionLibrary"), Sz(dir + "PXM61907.dll"));
        EXPECT_EQ(testreg::GetValue(OwnKey, "SCI_B_TRANS"), Dword(1));
        EXPECT_EQ(testreg::ValueNames(OwnKey).size(), 15u);
    }
};

TEST_F(EndToEnd, FirstStartWithoutAnyDevice) {
    const ProgramCopy copy;
    AppDriver app(copy.Exe());
    HWND main = app.Main();
    ASSERT_TRUE(main);
    EXPECT_EQ(app.Text(main), "Configurator BUSPEEK_PROBE");
    EXPECT_EQ(app.Text(app.Label1()), "Diagnostic interface for tracing");
    EXPECT_EQ(app.Text(app.Label2()), "Driver version:");
    EXPECT_EQ(app.Text(app.Label3()), LibraryLabel);
    EXPECT_EQ(app.Text(app.Write()), "Write");
    EXPECT_EQ(app.Text(app.Clear()), "Clear");
    EXPECT_EQ(app.Text(app.Exit()), "Exit");
    EXPECT_TRUE(app.ListEntries().empty());
    EXPECT_FALSE(app.Enabled(app.Clear()));
    EXPECT_TRUE(app.Enabled(app.Write()));
    EXPECT_EQ(app.Focus(), app.Write());
    app.Press(app.Exit());
    EXPECT_EQ(app.ExitCode(), 0u);
}

TEST_F(EndToEnd, WindowIsAFixedDialogSizedFrameCentredOnTheDesktop) {
    AppDriver app(Exe());
    HWND main = app.Main();
    ASSERT_TRUE(main);
    RECT client;
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 376);
    EXPECT_EQ(client.bottom, 117);

    const LONG style = GetWindowLongA(main, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_EQ(GetWindowLongA(main, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

    RECT frame;
    GetWindowRect(main, &frame);
    EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXVIRTUALSCREEN) - (frame.right - frame.left)) / 2);
    EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYVIRTUALSCREEN) - (frame.bottom - frame.top)) / 2);

    // Owned by the application window, which carries the title and the taskbar button.
    HWND application = app.ApplicationWindow();
    EXPECT_EQ(GetWindow(main, GW_OWNER), application);
    EXPECT_EQ(app.Text(application), "BUSPEEK_PROBE");

    // Controls at their designed places, the labels grown to their text.
    struct Place {
        HWND control;
        int left, top, width, height;
    };
    for (const Place& p : {Place{app.Write(), 64, 87, 75, 25}, Place{app.Clear(), 144, 87, 75, 25},
                           Place{app.Exit(), 224, 87, 75, 25}}) {
        RECT r;
        GetWindowRect(p.control, &r);
        MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, p.left);
        EXPECT_EQ(r.top, p.top);
        EXPECT_EQ(r.right - r.left, p.width);
        EXPECT_EQ(r.bottom - r.top, p.height);
    }
    RECT list;
    GetWindowRect(app.List(), &list);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&list), 2);
    EXPECT_EQ(list.left, 8);
    EXPECT_EQ(list.top, 56);
    EXPECT_EQ(list.right - list.left, 361);
    RECT version;
    GetWindowRect(app.Label3(), &version);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&version), 2);
    EXPECT_EQ(version.left, 136);
    EXPECT_GT(version.right - version.left, 32) << "the version label did not grow";
    EXPECT_LE(version.right, 376);
    app.Press(app.Exit());
    EXPECT_EQ(app.ExitCode(), 0u);
}

// Enter and Esc send IDOK and IDCANCEL to the window; no control may answer them.
TEST_F(EndToEnd, NoControlHasTheIdOfADialogCommand) {
    AppDriver app(Exe());
    HWND main = app.Main();
    ASSERT_TRUE(main);
    std::set<int> ids;
    for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(child);
        EXPECT_FALSE(id >= IDOK && id <= IDCONTINUE) << app.Text(child) << " has " << id;
        EXPECT_TRUE(ids.insert(id).second) << app.Text(child) << " shares " << id;
    }
    EXPECT_EQ(ids.size(), 7u);
}

TEST_F(EndToEnd, StartSelectsTheTracedAdapterAndEnablesClear) {
    InstallDevices({"Acme VCI", OwnKeyName, "Zeta Link"});
    InstallEntry(Sz("Zeta Link"));
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    EXPECT_EQ(app.ListEntries(), (Entries{"Acme VCI", "Zeta Link"}));
    EXPECT_EQ(app.ListSelection(), 1);
    EXPECT_TRUE(app.Enabled(app.Clear()));
}

TEST_F(EndToEnd, StartWithAnEntryTracingAnUninstalledAdapterSelectsNothing) {
    InstallDevices({"Acme VCI"});
    InstallEntry(Sz("Gone Device"));
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    EXPECT_EQ(app.ListEntries(), Entries{"Acme VCI"});
    EXPECT_EQ(app.ListSelection(), CB_ERR);
    EXPECT_TRUE(app.Enabled(app.Clear()));
}

TEST_F(EndToEnd, WriteRegistersTheChosenAdapter) {
    InstallDevices({"Acme VCI", "Zeta Link"});
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    EXPECT_FALSE(app.Enabled(app.Clear()));
    app.Pick(1);
    app.Press(app.Write());
    ExpectEntryWritten(ProgramBinDir(), "Zeta Link");
    EXPECT_EQ(app.ListSelection(), 1);
    EXPECT_TRUE(app.Enabled(app.Clear()));
}

TEST_F(EndToEnd, AfterWriteAnApplicationUsesTheDeviceAsTheAdapter) {
    const std::string adapter = ExecutableDirectory() + "J2534Loopback.dll";
    InstallDevices({"Acme VCI", "ORVELD Test - LOOPBACK"});
    testreg::SetValue(ListKey + "\\ORVELD Test - LOOPBACK", "FunctionLibrary", Sz(adapter));
    {
        AppDriver app(Exe());
        ASSERT_TRUE(app.Main());
        app.Pick(1);
        app.Press(app.Write());
        app.Press(app.Exit());
    }
    ExpectEntryWritten(ProgramBinDir(), "ORVELD Test - LOOPBACK");
    const std::string traced = RunJ2534Client(DeviceArguments(OwnKeyName));
    EXPECT_EQ(traced, RunJ2534Client(LibraryArguments(adapter)));
    EXPECT_NE(traced.find("data=00 00 07 E8 62 F1 90"), std::string::npos) << traced;
}

TEST_F(EndToEnd, WriteWithoutASelectionRegistersAnEmptyAdapter) {
    InstallDevices({"Acme VCI"});
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    app.Press(app.Write());
    ExpectEntryWritten(ProgramBinDir(), "");
    EXPECT_EQ(app.ListSelection(), CB_ERR);
    EXPECT_TRUE(app.Enabled(app.Clear()));
}

TEST_F(EndToEnd, WriteThenClearRemovesTheEntryAndKeepsTheList) {
    InstallDevices({"Acme VCI", "Zeta Link"});
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    app.Pick(0);
    app.Press(app.Write());
    ASSERT_TRUE(testreg::KeyExists(OwnKey));
    SetFocus(nullptr);
    app.Press(app.Clear());
    EXPECT_FALSE(testreg::KeyExists(OwnKey));
    EXPECT_FALSE(app.Enabled(app.Clear()));
    EXPECT_EQ(app.ListEntries(), (Entries{"Acme VCI", "Zeta Link"}));
    EXPECT_EQ(app.ListSelection(), 0);
    EXPECT_TRUE(testreg::KeyExists(ListKey + "\\Zeta Link"));
}

TEST_F(EndToEnd, ClearThatFailsSaysSoAndStillDisablesClear) {
    InstallDevices({"Acme VCI"});
    InstallEntry(Sz("Acme VCI"));
    AppDriver app(Exe());
    HWND main = app.Main();
    ASSERT_TRUE(main);
    ASSERT_TRUE(app.Enabled(app.Clear()));
    testreg::DeleteTree(OwnKey); // someone else removed it meanwhile

    const DialogView dialog = app.PressExpectingDialog(app.Clear());
    EXPECT_EQ(dialog.className, "TMessageForm");
    EXPECT_EQ(dialog.caption, "BUSPEEK_PROBE");
    EXPECT_EQ(dialog.text, "Registry delete error!");
    EXPECT_FALSE(dialog.hasIcon);
    EXPECT_FALSE(app.Enabled(main)) << "the main window stays usable under the dialog";
    app.Answer(dialog, VK_ESCAPE);
    EXPECT_TRUE(app.Enabled(main));
    SendMessageA(main, WM_NULL, 0, 0); // the handler has finished
    EXPECT_FALSE(app.Enabled(app.Clear()));

    app.Press(app.Write());
    EXPECT_TRUE(app.Enabled(app.Clear()));
}

TEST_F(EndToEnd, WriteWithoutTheRightToWriteSaysSoAndChangesNothing) {
    InstallDevices({"Acme VCI"});
    testreg::CreateKey(OwnKey);
    testreg::RestrictKey(OwnKey, "KR");
    AppDriver app(Exe());
    HWND main = app.Main();
    ASSERT_TRUE(main);
    // The entry exists, but without full access it can't be opened at all.
    EXPECT_FALSE(app.Enabled(app.Clear()));
    app.Pick(0);

    const DialogView dialog = app.PressExpectingDialog(app.Write());
    EXPECT_EQ(dialog.className, "TMessageForm");
    EXPECT_EQ(dialog.caption, "BUSPEEK_PROBE");
    EXPECT_EQ(dialog.text, "Registry write error!");
    app.Answer(dialog, VK_RETURN);
    SendMessageA(main, WM_NULL, 0, 0);
    EXPECT_TRUE(testreg::ValueNames(OwnKey).empty());
    EXPECT_EQ(app.ListSelection(), 0);
    EXPECT_FALSE(app.Enabled(app.Clear()));
}

TEST_F(EndToEnd, StartWithoutTheLibraryShowsTheErrorAndStillWorks) {
    InstallDevices({"Acme VCI"});
    InstallEntry(Sz("Acme VCI"));
    const ProgramCopy copy(false);
    {
        AppDriver app(copy.Exe());
        const DialogView error = app.WaitForDialog();
        EXPECT_EQ(error.className, "#32770");
        EXPECT_EQ(error.caption, "BUSPEEK_PROBE");
        EXPECT_EQ(error.text, "Invalid argument to date encode.");
        EXPECT_TRUE(error.hasIcon);
        // The stop icon is a red disc; the other message box icons have no red.
        EXPECT_GT(StopRedPixels(error.icon), 200);
        app.Answer(error);

        ASSERT_TRUE(app.Main());
        EXPECT_EQ(app.Text(app.Label3()), "????");
        EXPECT_TRUE(app.ListEntries().empty());
        EXPECT_FALSE(app.Enabled(app.Clear()));
        app.Press(app.Write());
        ExpectEntryWritten(copy.Dir(), "");
        EXPECT_TRUE(app.Enabled(app.Clear()));
        app.Press(app.Exit());
        EXPECT_EQ(app.ExitCode(), 0u);
    }
}

TEST_F(EndToEnd, StartWithATraceAdapterThatIsNotTextShowsTheError) {
    InstallDevices({"Acme VCI"});
    InstallEntry(Dword(3));
    const ProgramCopy copy;
    AppDriver app(copy.Exe());
    const DialogView error = app.WaitForDialog();
    EXPECT_EQ(error.caption, "BUSPEEK_PROBE");
    EXPECT_EQ(error.text, "Invalid data type for 'TraceAdapter'");
    app.Answer(error);
    ASSERT_TRUE(app.Main());
    EXPECT_EQ(app.Text(app.Label3()), LibraryLabel);
    EXPECT_EQ(app.ListEntries(), Entries{"Acme VCI"});
    EXPECT_EQ(app.ListSelection(), CB_ERR);
    EXPECT_FALSE(app.Enabled(app.Clear()));
}

TEST_F(EndToEnd, EnterPressesTheFocusedButton) {
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    ASSERT_EQ(app.Focus(), app.Write());
    PostMessageA(app.Write(), WM_KEYDOWN, VK_RETURN, 0);
    SendMessageA(app.Main(), WM_NULL, 0, 0);
    for (int i = 0; i < 100 && !testreg::KeyExists(OwnKey); ++i)
        Sleep(20);
    EXPECT_TRUE(testreg::KeyExists(OwnKey));
}

TEST_F(EndToEnd, CloseBoxEndsTheProgram) {
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    PostMessageA(app.Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(app.ExitCode(), 0u);
}

TEST_F(EndToEnd, StartsMaximisedOrMinimisedAsAsked) {
    {
        AppDriver app(Exe(), SW_SHOWMAXIMIZED);
        ASSERT_TRUE(app.Main());
        EXPECT_TRUE(IsZoomed(app.Main()));
    }
    {
        AppDriver app(Exe(), SW_SHOWMINNOACTIVE);
        for (int i = 0; i < 250 && !IsIconic(app.ApplicationWindow()); ++i)
            Sleep(20);
        EXPECT_TRUE(IsIconic(app.ApplicationWindow()));
        // The whole application is minimised: its main window is out of sight
        // until the application is restored from its taskbar button.
        HWND main = app.MainEvenIfHidden();
        ASSERT_TRUE(main);
        EXPECT_FALSE(IsWindowVisible(main));
        ShowWindow(app.ApplicationWindow(), SW_RESTORE);
        EXPECT_TRUE(app.Main());
    }
}

// ---- The keyboard alone -------------------------------------------------
// Keys and clicks go through the system's input queue to the window in the
// foreground, as the user's do.

struct Answer {
    const char* name;
    void (*give)(HWND dialog);
};
const Answer DialogAnswers[] = {
    {"Enter", [](HWND) { TypeKey(VK_RETURN); }},
    {"Esc", [](HWND) { TypeKey(VK_ESCAPE); }},
    {"OK", [](HWND dialog) { ClickOn(GetDlgItem(dialog, IDOK)); }},
};

bool Closed(HWND dialog) {
    return Eventually([dialog] { return !IsWindow(dialog); });
}

TEST_F(EndToEnd, AfterTheWriteErrorTheFocusIsBackOnWriteHoweverItIsAnswered) {
    InstallDevices({"Acme VCI"});
    testreg::CreateKey(OwnKey);
    testreg::RestrictKey(OwnKey, "KR");
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    ExpectFocusOn(app, app.Write(), "at start");
    for (const Answer& answer : DialogAnswers) {
        TypeKey(VK_SPACE);
        const DialogView dialog = app.WaitForDialog();
        ASSERT_EQ(dialog.text, "Registry write error!") << "Space after " << answer.name;
        EXPECT_EQ(app.Active(), dialog.window);
        answer.give(dialog.window);
        ASSERT_TRUE(Closed(dialog.window)) << answer.name;
        ExpectFocusOn(app, app.Write(), answer.name);
    }
}

TEST_F(EndToEnd, AfterTheDeleteErrorTheFocusMovesFromTheDisabledClearToWrite) {
    InstallDevices({"Acme VCI"});
    InstallEntry(Sz("Acme VCI"));
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    ExpectFocusOn(app, app.Write(), "at start");
    for (HWND next : {app.Exit(), app.List(), app.Clear()}) {
        TypeKey(VK_TAB);
        ExpectFocusOn(app, next, "Tab");
    }
    testreg::DeleteTree(OwnKey); // someone else removed it meanwhile

    TypeKey(VK_SPACE);
    const DialogView dialog = app.WaitForDialog();
    ASSERT_EQ(dialog.text, "Registry delete error!");
    TypeKey(VK_RETURN);
    ASSERT_TRUE(Closed(dialog.window));
    ExpectFocusOn(app, app.Write(), "after the dialog");
    EXPECT_FALSE(app.Enabled(app.Clear()));

    TypeKey(VK_SPACE);
    EXPECT_TRUE(Eventually([&] { return app.Enabled(app.Clear()); })) << "Space pressed no Write";
    EXPECT_TRUE(testreg::KeyExists(OwnKey));
}

TEST_F(EndToEnd, AfterTheErrorBoxAtStartTheFocusIsOnWrite) {
    InstallDevices({"Acme VCI"});
    InstallEntry(Dword(3));
    for (WORD key : {VK_RETURN, VK_ESCAPE}) {
        AppDriver app(Exe());
        const DialogView box = app.WaitForDialog();
        ASSERT_EQ(box.className, "#32770");
        EXPECT_EQ(app.Active(), box.window);
        TypeKey(key);
        ASSERT_TRUE(Closed(box.window)) << key;
        ASSERT_TRUE(app.Main());
        ExpectFocusOn(app, app.Write(), "key " + std::to_string(key));
    }
}

TEST_F(EndToEnd, BackFromAnotherWindowTheFocusIsWhereItWas) {
    AppDriver app(Exe());
    ASSERT_TRUE(app.Main());
    TypeKey(VK_TAB);
    ExpectFocusOn(app, app.Exit(), "Tab");
    OtherWindow other;
    other.Activate();
    ASSERT_TRUE(Eventually([&] { return !app.Active(); })) << "the program stayed active";

    SetForegroundWindow(app.Main()); // as a click on its caption
    ExpectFocusOn(app, app.Exit(), "back");
    TypeKey(VK_SPACE);
    EXPECT_EQ(app.ExitCode(), 0u);
}

// The taskbar button activates the application's window, which shows nothing.
TEST_F(EndToEnd, TheTaskbarButtonBringsUpTheOpenDialog) {
    InstallDevices({"Acme VCI"});
    testreg::CreateKey(OwnKey);
    testreg::RestrictKey(OwnKey, "KR");
    AppDriver app(Exe());
    HWND main = app.Main();
    ASSERT_TRUE(main);
    TypeKey(VK_SPACE);
    const DialogView dialog = app.WaitForDialog();
    ASSERT_EQ(dialog.text, "Registry write error!");
    OtherWindow other;
    other.Activate();
    ASSERT_TRUE(Eventually([&] { return !app.Active(); })) << "the program stayed active";

    SetForegroundWindow(app.ApplicationWindow());
    EXPECT_TRUE(Eventually([&] { return app.Active() == dialog.window; }))
        << "active: \"" << app.Text(app.Active()) << "\"";
    EXPECT_EQ(GetLastActivePopup(main), dialog.window);
    TypeKey(VK_ESCAPE);
    ASSERT_TRUE(Closed(dialog.window));
    ExpectFocusOn(app, app.Write(), "after the dialog");
}

// Showing the main window at all would activate it and take the foreground.
TEST_F(EndToEnd, AMinimisedStartLeavesTheForegroundAlone) {
    OtherWindow other;
    other.Activate();
    ASSERT_EQ(GetForegroundWindow(), other.Handle());
    AppDriver app(Exe(), SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(Eventually([&] { return IsIconic(app.ApplicationWindow()) != FALSE; }));
    EXPECT_EQ(other.Deactivations(), 0);
    EXPECT_EQ(GetForegroundWindow(), other.Handle());
    HWND main = app.MainEvenIfHidden();
    ASSERT_TRUE(main);
    EXPECT_FALSE(IsWindowVisible(main));

    // Restored from its taskbar button, it comes up with the focus on Write.
    ShowWindow(app.ApplicationWindow(), SW_RESTORE);
    ASSERT_TRUE(app.Main());
    ExpectFocusOn(app, app.Write(), "restored");
}

} // namespace
