// The installer package as a workshop meets it: installed, used, upgraded
// and removed by Windows Installer in the test prefix. The 32-bit tests
// install the shipped package; the 64-bit ones a package of the 64-bit
// programs, so that the installed configurator runs there too, with the
// shipped package's 32-bit components.

#include "Installer.h"

#include "../ui/AppDriver.h"
#include "platform/KernelHandle.h"
#include "platform/Module.h"
#include "platform/RegKey.h"
#include "support/DeviceRegistryTest.h"
#include "support/J2534Client.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

#include <windows.h>

#include <msi.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using testreg::Dword;
using testreg::Sz;

namespace {

const std::string UpgradeCode = PXM_UPGRADE_CODE;

std::string Folder(int csidl) {
    char path[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return std::string(path) + "\\";
}

std::string InstallDir() {
    return Folder(CSIDL_PROGRAM_FILESX86) + "ORVELD\\BUSPEEK_PROBE\\";
}

std::string PackageDir() {
    std::string tests = ExecutableDirectory();
    tests.pop_back(); // its trailing backslash
    return tests.substr(0, tests.find_last_of('\\') + 1) + "package\\";
}

std::string NewPackage() {
    return PackageDir() + "BUSPEEK_PROBE-test.msi";
}

// An older release whose library is a text file, so that its files can be
// told from the new ones.
std::string OlderPackage() {
    return PackageDir() + "BUSPEEK_PROBE-older-test.msi";
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the installed file is the build's, without printing either.
bool IsBuilt(const std::string& name) {
    return Contents(InstallDir() + name) == Contents(ProgramBinDir() + name);
}

// Windows puts a per-machine package's shortcuts into the common Start menu;
// Wine puts them into the installing user's.
std::string ShortcutPath(const std::string& name = "BUSPEEK_PROBE Configurator") {
    for (int folder : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        const std::string path = Folder(folder) + name + ".lnk";
        if (Exists(path))
            return path;
    }
    return "";
}

struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

struct Shortcut {
    std::string target;
    std::string arguments;
    std::string icon;
};

Shortcut ReadShortcut(const std::string& path) {
    ComApartment com;
    Microsoft::WRL::ComPtr<IShellLinkA> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    wchar_t widePath[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH);
    Shortcut shortcut;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&link))) ||
        FAILED(link.As(&file)) || FAILED(file->Load(widePath, STGM_READ)))
        return shortcut;
    char text[MAX_PATH] = "";
    link->GetPath(text, MAX_PATH, nullptr, 0);
    shortcut.target = text;
    text[0] = '\0';
    link->GetArguments(text, MAX_PATH);
    shortcut.arguments = text;
    int index = 0;
    text[0] = '\0';
    link->GetIconLocation(text, MAX_PATH, &index);
    shortcut.icon = text;
    return shortcut;
}

// What Add/Remove Programs shows of a product.
std::string UninstallValue(const std::string& product, const char* name) {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product;
    char value[MAX_PATH] = "";
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return "";
    return value;
}

// The compatibility layer Windows gives the installed configurator, in the
// 64-bit view or the 32-bit one; REG_NONE where there is none.
const std::string LayersKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

testreg::Value ConfiguratorLayer(bool in64BitView) {
    std::optional<testreg::In64BitView> view;
    if (in64BitView)
        view.emplace();
    const std::string name = InstallDir() + "PXM61907.exe";
    if (!testreg::ValueExists(LayersKey, name))
        return {};
    return testreg::GetValue(LayersKey, name);
}

using Values = std::map<std::string, testreg::Value>;

// What one view holds of a key's values; nothing when the key is missing.
Values KeyValues(const std::string& key, bool in64BitView) {
    std::optional<testreg::In64BitView> view;
    if (in64BitView)
        view.emplace();
    Values values;
    if (!testreg::KeyExists(key))
        return values;
    for (const std::string& name : testreg::ValueNames(key))
        values[name] = testreg::GetValue(key, name);
    return values;
}

// Everything the package puts into the installation folder.
const char* const Programs[] = {
    "PXM61907.exe",     "PXM61907.dll",       "PXM61907Host.exe",   "PXM61907Traces.exe",
    "PXM61907Live.exe", "PXM61907Replay.dll", "PXM61907Replay.exe",
};

// BUSPEEK_PROBE Replay's entry, which the package writes itself: in the
// 32-bit view, and with the x64 package in the 64-bit one too, each naming
// the library of its width.
const std::string ReplayKey =
    "SOFTWARE\\PassThruSupport.04.04\\ORVELD Software - BUSPEEK_PROBE Replay";

struct ReplayView {
    bool in64BitView;
    std::string library;
};

std::vector<ReplayView> ReplayViews() {
    std::vector<ReplayView> views = {{false, InstallDir() + "PXM61907Replay.dll"}};
    if (sizeof(void*) == 8) // the x64 package
        views.push_back({true, InstallDir() + "x64\\PXM61907Replay.dll"});
    return views;
}

Values ReplayEntry(const std::string& library) {
    Values values = {{"Name", Sz("BUSPEEK_PROBE Replay")},
                     {"Vendor", Sz("ORVELD Software")},
                     {"FunctionLibrary", Sz(library)}};
    for (const char* protocol : {"J1850VPW", "J1850PWM", "ISO9141", "ISO14230", "CAN", "ISO15765",
                                 "SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS"})
        values[protocol] = Dword(1);
    return values;
}

// Explorer's "Replay with BUSPEEK_PROBE" on .txt files, in the view Explorer
// reads (on 64-bit Windows the 64-bit one, which since Windows 7 shares this
// key with the 32-bit view; Wine keeps them apart).
const std::string VerbKey =
    "SOFTWARE\\Classes\\SystemFileAssociations\\.txt\\shell\\BUSPEEK_PROBE.Replay";
const bool VerbIn64BitView = sizeof(void*) == 8;

std::string VerbCommand() {
    return "\"" + InstallDir() + "PXM61907Replay.exe\" \"%1\"";
}

class Package : public DeviceRegistryTest {
protected:
    const std::string TraceDir = Folder(CSIDL_LOCAL_APPDATA) + "BUSPEEK_PROBE\\Traces\\";
    const std::vector<std::string> Traces = {"20260105-093000-diag.exe-42.txt",
                                             "20260105-093000-diag.exe-42.pcapng"};

    void SetUp() override {
        installer::RemoveAll(UpgradeCode);
        DeviceRegistryTest::SetUp();
    }
    void TearDown() override {
        installer::RemoveAll(UpgradeCode);
        DeviceRegistryTest::TearDown();
        for (bool in64BitView : {false, true}) {
            std::optional<testreg::In64BitView> view;
            if (in64BitView)
                view.emplace();
            testreg::DeleteTree(ReplayKey);
            testreg::DeleteTree(VerbKey);
        }
        for (const std::string& trace : Traces)
            DeleteFileA((TraceDir + trace).c_str());
        RemoveDirectoryA(TraceDir.c_str());
        RemoveDirectoryA((Folder(CSIDL_LOCAL_APPDATA) + "BUSPEEK_PROBE").c_str());
    }

    std::string InstalledProduct() const {
        const std::vector<std::string> products = installer::RelatedProducts(UpgradeCode);
        EXPECT_EQ(products.size(), 1u) << "exactly one release installed";
        return products.empty() ? "" : products.front();
    }

    // As the README tells the user: start the configurator, choose the
    // adapter, Write. Its list holds the replay device too, which can be
    // traced like any other; entries receives the list.
    void WriteWithTheInstalledConfigurator(const std::string& adapter,
                                           std::vector<std::string>* entries = nullptr) {
        AppDriver app(InstallDir() + "PXM61907.exe");
        ASSERT_TRUE(app.Main());
        const std::vector<std::string> listed = app.ListEntries();
        if (entries)
            *entries = listed;
        const auto chosen = std::find(listed.begin(), listed.end(), adapter);
        ASSERT_NE(chosen, listed.end()) << adapter << " is not listed";
        app.Pick(static_cast<int>(chosen - listed.begin()));
        app.Press(app.Write());
        app.Press(app.Exit());
        EXPECT_EQ(app.ExitCode(), 0u);
    }
    void ClearWithTheInstalledConfigurator() {
        AppDriver app(InstallDir() + "PXM61907.exe");
        ASSERT_TRUE(app.Main());
        app.Press(app.Clear());
        app.Press(app.Exit());
        EXPECT_EQ(app.ExitCode(), 0u);
    }

    Values EntryValues() const { return KeyValues(OwnKey, false); }

    void WriteTraces() const {
        CreateDirectoryA((Folder(CSIDL_LOCAL_APPDATA) + "BUSPEEK_PROBE").c_str(), nullptr);
        CreateDirectoryA(TraceDir.c_str(), nullptr);
        for (const std::string& trace : Traces)
            std::ofstream(TraceDir + trace) << trace;
    }

    void ExpectNothingInstalled() const {
        EXPECT_TRUE(installer::RelatedProducts(UpgradeCode).empty());
        EXPECT_FALSE(Exists(InstallDir())) << "the install folder is left";
        EXPECT_FALSE(Exists(Folder(CSIDL_PROGRAM_FILESX86) + "ORVELD"))
            << "the vendor folder is left";
        EXPECT_EQ(ShortcutPath(), "");
        EXPECT_EQ(ShortcutPath("BUSPEEK_PROBE Traces"), "");
        for (bool in64BitView : {false, true}) {
            EXPECT_EQ(KeyValues(ReplayKey, in64BitView), Values{})
                << "the replay entry is left, 64-bit view: " << in64BitView;
            EXPECT_EQ(KeyValues(VerbKey, in64BitView), Values{})
                << "the Explorer verb is left, 64-bit view: " << in64BitView;
        }
    }
    void ExpectTheReplayDeviceAndItsVerb() const {
        for (const ReplayView& view : ReplayViews())
            EXPECT_EQ(KeyValues(ReplayKey, view.in64BitView), ReplayEntry(view.library))
                << "64-bit view: " << view.in64BitView;
        EXPECT_EQ(KeyValues(VerbKey, VerbIn64BitView),
                  (Values{{"", Sz("Replay with BUSPEEK_PROBE")}}));
        EXPECT_EQ(KeyValues(VerbKey + "\\command", VerbIn64BitView),
                  (Values{{"", Sz(VerbCommand())}}));
    }
};

TEST_F(Package, InstallPutsTheProgramsShortcutAndUninstallEntryInPlace) {
    ASSERT_EQ(installer::Install(NewPackage()), 0u);

    for (const char* program : Programs)
        EXPECT_TRUE(IsBuilt(program)) << program;
    // Without Wireshark, no extcap folder of its is made up.
    EXPECT_FALSE(Exists(Folder(CSIDL_WINDOWS).substr(0, 3) + "extcap"));

    const std::string shortcutPath = ShortcutPath();
    ASSERT_NE(shortcutPath, "") << "no Start menu shortcut";
    const Shortcut shortcut = ReadShortcut(shortcutPath);
    EXPECT_EQ(shortcut.target, InstallDir() + "PXM61907.exe");
    EXPECT_EQ(shortcut.arguments, "");
    EXPECT_TRUE(Exists(shortcut.icon)) << "shortcut icon " << shortcut.icon;
    // The traces: completed and opened by a program of their own.
    const Shortcut traces = ReadShortcut(ShortcutPath("BUSPEEK_PROBE Traces"));
    EXPECT_EQ(traces.target, InstallDir() + "PXM61907Traces.exe");
    EXPECT_EQ(traces.arguments, "");

    const std::string product = InstalledProduct();
    EXPECT_EQ(UninstallValue(product, "DisplayName"), "BUSPEEK_PROBE");
    EXPECT_EQ(UninstallValue(product, "Publisher"), "ORVELD");
    EXPECT_EQ(UninstallValue(product, "DisplayVersion"), PXM_MSI_VERSION);
    EXPECT_EQ(UninstallValue(product, "InstallLocation"), InstallDir());
    EXPECT_EQ(UninstallValue(product, "Contact"), "ORVELD Software");
    EXPECT_NE(UninstallValue(product, "Comments").find("BUSPEEK_PROBE Traces"), std::string::npos);
    const std::string icon = installer::ProductInfo(product, INSTALLPROPERTY_PRODUCTICON);
    EXPECT_TRUE(Exists(icon)) << "product icon " << icon;

    EXPECT_FALSE(testreg::KeyExists(OwnKey)) << "installing registered the device";
    ExpectTheReplayDeviceAndItsVerb();
}

// The message box a program without a console of the user's shows.
struct MessageBoxView {
    HWND window = nullptr;
    std::string caption;
    std::string text;
};

BOOL CALLBACK FindBoxOfProcess(HWND window, LPARAM context) {
    auto& [processId, found] = *reinterpret_cast<std::pair<DWORD, HWND>*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[16] = "";
    GetClassNameA(window, name, sizeof name);
    if (owner != processId || std::string(name) != "#32770" || !IsWindowVisible(window))
        return TRUE;
    found = window;
    return FALSE;
}

std::string WindowText(HWND window) {
    char text[4096] = "";
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

MessageBoxView WaitForMessageBox(DWORD processId) {
    std::pair<DWORD, HWND> search = {processId, nullptr};
    MessageBoxView box;
    if (!Eventually([&] {
            EnumWindows(FindBoxOfProcess, reinterpret_cast<LPARAM>(&search));
            return search.second != nullptr;
        }))
        return box;
    box.window = search.second;
    box.caption = WindowText(box.window);
    for (HWND child = GetWindow(box.window, GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        char name[16] = "";
        GetClassNameA(child, name, sizeof name);
        if (_stricmp(name, "Static") == 0 &&
            (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            box.text += WindowText(child);
    }
    return box;
}

std::wstring UsersReplayTrace() {
    wchar_t trace[MAX_PATH] = L"";
    DWORD size = sizeof trace;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE", L"ReplayTrace",
                     RRF_RT_REG_SZ, nullptr, trace, &size) != ERROR_SUCCESS)
        return L"";
    return trace;
}

// Explorer runs the verb's command with the file for %1, in a console of the
// program's own: the program sets the user's ReplayTrace and says so in a
// box, since that console closes with it.
TEST_F(Package, TheExplorerVerbChoosesTheTraceForTheUserAndSaysSo) {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE");
    const std::string trace =
        FullPath(std::string(PXM_REPLAY_FIXTURES) + "20270103-013441-j2534_client-308.txt");
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    std::optional<testreg::In64BitView> view;
    if (VerbIn64BitView)
        view.emplace();
    std::string command = testreg::GetValue(VerbKey + "\\command", "").data.c_str();
    view.reset();
    ASSERT_NE(command.find("%1"), std::string::npos) << command;
    command.replace(command.find("%1"), 2, trace);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                               nullptr, nullptr, &startup, &process))
        << command;
    const KernelHandle thread(process.hThread);
    const KernelHandle running(process.hProcess);
    const MessageBoxView box = WaitForMessageBox(process.dwProcessId);
    ASSERT_NE(box.window, nullptr) << "no message box";
    EXPECT_EQ(box.caption, "BUSPEEK_PROBE Replay");
    EXPECT_NE(box.text.find("BUSPEEK_PROBE Replay will answer from"), std::string::npos)
        << box.text;
    EXPECT_NE(box.text.find(trace), std::string::npos) << box.text;
    PostMessageA(box.window, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WaitForSingleObject(running.get(), 20000), WAIT_OBJECT_0) << "it did not end";
    DWORD exitCode = 99;
    GetExitCodeProcess(running.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(UsersReplayTrace() == std::wstring(trace.begin(), trace.end()));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE");
}

// Windows asks for consent when the installed configurator starts: the
// compatibility layer for its path, in the 64-bit view, where Windows reads
// it for a 32-bit program. Removing the package takes that value and no
// other program's.
TEST_F(Package, TheConfiguratorIsMarkedToRunAsAdministratorUntilRemoved) {
    {
        testreg::In64BitView view;
        testreg::CreateKey(LayersKey);
        testreg::SetValue(LayersKey, "C:\\Tools\\other.exe", Sz("~ RUNASADMIN"));
    }
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    EXPECT_EQ(ConfiguratorLayer(true), Sz("~ RUNASADMIN"));
    EXPECT_EQ(ConfiguratorLayer(false), testreg::Value{}) << "in the view Windows does not read";

    ASSERT_EQ(installer::Uninstall(InstalledProduct()), 0u);
    EXPECT_EQ(ConfiguratorLayer(true), testreg::Value{}) << "the layer is left";
    {
        testreg::In64BitView view;
        EXPECT_EQ(testreg::GetValue(LayersKey, "C:\\Tools\\other.exe"), Sz("~ RUNASADMIN"));
    }
    RegKey layers;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, LayersKey.c_str(), 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, layers.put()),
              ERROR_SUCCESS);
    RegDeleteValueA(layers.get(), "C:\\Tools\\other.exe");
}

TEST_F(Package, TheInstalledConfiguratorRegistersTheInstalledLibrary) {
    const std::string adapter = ExecutableDirectory() + "J2534Loopback.dll";
    InstallDevices({"Acme VCI"});
    testreg::SetValue(ListKey + "\\Acme VCI", "FunctionLibrary", Sz(adapter));
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    std::vector<std::string> listed;
    WriteWithTheInstalledConfigurator("Acme VCI", &listed);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"Acme VCI", "ORVELD Software - BUSPEEK_PROBE Replay"}));
    EXPECT_EQ(testreg::GetValue(OwnKey, "TraceAdapter"), Sz("Acme VCI"));
    EXPECT_EQ(testreg::GetValue(OwnKey, "ConfigApplication"), Sz(InstallDir() + "PXM61907.exe"));
    EXPECT_EQ(testreg::GetValue(OwnKey, "FunctionLibrary"), Sz(InstallDir() + "PXM61907.dll"));
    EXPECT_TRUE(Exists(InstallDir() + "PXM61907.dll"));
    // An application finds the installed device and gets what the adapter gives.
    const std::string traced = RunJ2534Client(DeviceArguments(OwnKeyName));
    EXPECT_EQ(traced, RunJ2534Client(LibraryArguments(adapter)));
    EXPECT_NE(traced.find("Open(NULL, &id) -> 0x00 DeviceID=0x1"), std::string::npos) << traced;
}

TEST_F(Package, UninstallAfterWriteRemovesTheDeviceAndKeepsOthersAndTraces) {
    InstallDevices({"Acme VCI", "Zeta Link"});
    testreg::SetValue(ListKey + "\\Zeta Link", "FunctionLibrary", Sz("C:\\Zeta\\zeta32.dll"));
    WriteTraces();
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    WriteWithTheInstalledConfigurator("Acme VCI");
    ASSERT_TRUE(testreg::KeyExists(OwnKey));
    // An administrator's choice for every user, in the replay device's entry.
    for (const ReplayView& view : ReplayViews()) {
        std::optional<testreg::In64BitView> in64;
        if (view.in64BitView)
            in64.emplace();
        testreg::SetValue(ReplayKey, "ReplayTrace", Sz("C:\\Recordings\\session.txt"));
    }

    ASSERT_EQ(installer::Uninstall(InstalledProduct()), 0u);
    ExpectNothingInstalled();
    EXPECT_FALSE(testreg::KeyExists(OwnKey)) << "the device entry is left";
    EXPECT_TRUE(testreg::KeyExists(ListKey + "\\Acme VCI"));
    EXPECT_EQ(testreg::GetValue(ListKey + "\\Zeta Link", "FunctionLibrary"),
              Sz("C:\\Zeta\\zeta32.dll"));
    for (const std::string& trace : Traces)
        EXPECT_EQ(Contents(TraceDir + trace), trace) << "a user's trace went";
}

// The device's entry in the 64-bit view, as a 64-bit application reads it;
// "" when there is none.
std::string Entry64(const char* name) {
    HKEY entry = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, OwnKeyPath, 0, KEY_READ | KEY_WOW64_64KEY, &entry) !=
        ERROR_SUCCESS)
        return "";
    char text[MAX_PATH] = "";
    DWORD size = sizeof text;
    const LONG result = RegGetValueA(entry, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size);
    RegCloseKey(entry);
    return result == ERROR_SUCCESS ? text : "(none)";
}

// The x64 package: installing registers the device in neither view; the
// installed configurator's Write registers it in both, the 64-bit view's
// entry naming the library in the x64 folder, so that a 64-bit application
// finds it and traces the adapter the configurator chose; its Clear removes
// both, and so does removing the package.
TEST_F(Package, The64BitEntryIsWrittenAndClearedWithThe32BitOne) {
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "the x86 package has no 64-bit library";
    const std::string loopback = ExecutableDirectory() + "J2534Loopback.dll";
    InstallDevices({"ORVELD Test - LOOPBACK"});
    testreg::SetValue(ListKey + "\\ORVELD Test - LOOPBACK", "FunctionLibrary", Sz(loopback));
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    EXPECT_EQ(Contents(InstallDir() + "x64\\PXM61907.dll"),
              Contents(ProgramBinDir() + "PXM61907.dll"));
    EXPECT_EQ(Contents(InstallDir() + "x64\\PXM61907Host.exe"),
              Contents(ProgramBinDir() + "PXM61907Host.exe"));
    EXPECT_EQ(Entry64("FunctionLibrary"), "") << "installing registered the device";
    EXPECT_FALSE(testreg::KeyExists(OwnKey)) << "installing registered the device";

    WriteWithTheInstalledConfigurator("ORVELD Test - LOOPBACK");
    const std::string library = Entry64("FunctionLibrary");
    EXPECT_EQ(library, InstallDir() + "x64\\PXM61907.dll");
    EXPECT_EQ(Entry64("Name"), "BUSPEEK_PROBE");
    EXPECT_EQ(Entry64("ConfigApplication"), InstallDir() + "PXM61907.exe");
    EXPECT_EQ(Entry64("TraceAdapter"), "(none)") << "the choice is the 32-bit entry's";
    EXPECT_EQ(testreg::GetValue(OwnKey, "TraceAdapter"), Sz("ORVELD Test - LOOPBACK"));
    EXPECT_EQ(RunJ2534Client(LibraryArguments(library)),
              RunJ2534Client(LibraryArguments(loopback)));

    ClearWithTheInstalledConfigurator();
    EXPECT_FALSE(testreg::KeyExists(OwnKey));
    EXPECT_EQ(Entry64("FunctionLibrary"), "") << "Clear left the 64-bit entry";

    WriteWithTheInstalledConfigurator("ORVELD Test - LOOPBACK");
    ASSERT_EQ(Entry64("Name"), "BUSPEEK_PROBE");
    ASSERT_EQ(installer::Uninstall(InstalledProduct()), 0u);
    ExpectNothingInstalled();
    EXPECT_FALSE(testreg::KeyExists(OwnKey)) << "the 32-bit entry is left";
    EXPECT_EQ(Entry64("FunctionLibrary"), "") << "the 64-bit entry is left";
    EXPECT_TRUE(testreg::KeyExists(ListKey + "\\ORVELD Test - LOOPBACK"));
}

// The shipped x64 package as a workshop installs it: a 64-bit application
// reaches an adapter registered 32-bit only through the installed 32-bit
// host, and has the session a 32-bit application has with it directly.
TEST_F(Package, TheShippedX64PackageBridgesA64BitApplicationToA32BitAdapter) {
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "a 64-bit application's test";
    const std::string win32 = FullPath(ExecutableDirectory() + "..\\..\\win32-tests\\");
    if (!HostRunsHere(win32 + "bin\\PXM61907Host.exe"))
        GTEST_SKIP() << "this machine runs no 32-bit code";
    const std::string loopback32 = win32 + "tests\\J2534Loopback.dll";
    InstallDevices({"ORVELD Test - LOOPBACK 32"});
    testreg::SetValue(ListKey + "\\ORVELD Test - LOOPBACK 32", "FunctionLibrary", Sz(loopback32));
    ASSERT_EQ(
        installer::Install(FullPath(ExecutableDirectory() + "..\\..\\package\\BUSPEEK_PROBE-" +
                                    PXM_PRODUCT_VERSION + "-x64.msi")),
        0u);
    // The shipped 32-bit configurator, under WOW64, registers both views.
    WriteWithTheInstalledConfigurator("ORVELD Test - LOOPBACK 32");
    ASSERT_EQ(Entry64("FunctionLibrary"), InstallDir() + "x64\\PXM61907.dll");
    unsigned long exitCode = 1;
    const std::string direct = RunProgram(
        "\"" + win32 + "tests\\j2534_client.exe\" " + LibraryArguments(loopback32), exitCode);
    ASSERT_EQ(exitCode, 0u) << direct;
    EXPECT_EQ(RunJ2534Client(LibraryArguments(Entry64("FunctionLibrary"))), direct);
    ASSERT_EQ(installer::Uninstall(InstalledProduct()), 0u);
    ExpectNothingInstalled();
}

// A workshop that installed the x86 package on 64-bit Windows takes the x64
// one of the same release: it replaces the other, and 64-bit applications
// find the device once Write is pressed again.
TEST_F(Package, TheSameReleasesOtherPackageReplacesIt) {
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "the x86 package's tests have no x64 package";
    InstallDevices({"Acme VCI"});
    ASSERT_EQ(installer::Install(PackageDir() + "BUSPEEK_PROBE-x86-test.msi"), 0u);
    const std::string x86 = InstalledProduct();
    WriteWithTheInstalledConfigurator("Acme VCI");
    ASSERT_TRUE(testreg::KeyExists(OwnKey));
    EXPECT_EQ(Entry64("FunctionLibrary"), "") << "no 64-bit library to register";
    EXPECT_EQ(KeyValues(ReplayKey, true), Values{}) << "no 64-bit replay library to register";
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    EXPECT_NE(InstalledProduct(), x86);
    ExpectTheReplayDeviceAndItsVerb();
    // The next Write registers the x64 folder's library.
    WriteWithTheInstalledConfigurator("Acme VCI");
    EXPECT_EQ(Entry64("FunctionLibrary"), InstallDir() + "x64\\PXM61907.dll");
    ASSERT_EQ(installer::Uninstall(InstalledProduct()), 0u);
    ExpectNothingInstalled();
}

TEST_F(Package, UninstallWithoutAnEntrySucceeds) {
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    ASSERT_EQ(installer::Uninstall(InstalledProduct()), 0u);
    ExpectNothingInstalled();
    EXPECT_FALSE(testreg::KeyExists(OwnKey));
}

TEST_F(Package, UpgradeReplacesTheOlderReleaseInPlace) {
    ASSERT_EQ(installer::Install(OlderPackage()), 0u);
    const std::string older = InstalledProduct();
    ASSERT_FALSE(IsBuilt("PXM61907.dll"));

    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    const std::string product = InstalledProduct();
    EXPECT_NE(product, older);
    EXPECT_EQ(UninstallValue(product, "DisplayVersion"), PXM_MSI_VERSION);
    EXPECT_EQ(UninstallValue(product, "InstallLocation"), InstallDir());
    EXPECT_EQ(UninstallValue(product, "Contact"), "ORVELD Software");
    EXPECT_NE(UninstallValue(product, "Comments").find("BUSPEEK_PROBE Traces"), std::string::npos);
    for (const char* program : Programs)
        EXPECT_TRUE(IsBuilt(program)) << program;
    ExpectTheReplayDeviceAndItsVerb();
    EXPECT_NE(ShortcutPath(), "");
    EXPECT_EQ(ConfiguratorLayer(true), Sz("~ RUNASADMIN")) << "the older release's removal took it";
}

// Windows' RemoveExistingProducts removes the older release with
// UPGRADINGPRODUCTCODE set; Wine's sets only REMOVE=ALL. So this test takes
// the upgrade's two steps as Windows does.
TEST_F(Package, UpgradeKeepsTheEntryUntouched) {
    InstallDevices({"Acme VCI"});
    ASSERT_EQ(installer::Install(OlderPackage()), 0u);
    testreg::CreateKey(OwnKey);
    testreg::SetValue(OwnKey, "TraceAdapter", Sz("Acme VCI"));
    testreg::SetValue(OwnKey, "FunctionLibrary", Sz(InstallDir() + "PXM61907.dll"));
    testreg::SetValue(OwnKey, "SCI_B_TRANS", Dword(1));
    const Values written = EntryValues();
    // What an administrator added to the replay device's entry stays too.
    testreg::SetValue(ReplayKey, "ReplayTiming", Dword(0));

    const std::string newProduct = installer::PackageProperty(NewPackage(), "ProductCode");
    ASSERT_EQ(installer::Uninstall(InstalledProduct(), "UPGRADINGPRODUCTCODE=" + newProduct), 0u);
    EXPECT_EQ(EntryValues(), written);
    EXPECT_EQ(KeyValues(ReplayKey, false), (Values{{"ReplayTiming", Dword(0)}}));
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    EXPECT_EQ(InstalledProduct(), newProduct);
    EXPECT_EQ(EntryValues(), written);
    Values replay = ReplayEntry(InstallDir() + "PXM61907Replay.dll");
    replay["ReplayTiming"] = Dword(0);
    EXPECT_EQ(KeyValues(ReplayKey, false), replay);
}

// Wireshark as its installer may leave it: its own capture programs in its
// extcap folder, and that folder named in one place of the registry.
const char* const WiresharkKey = "SOFTWARE\\Wireshark";
const char* const AppPathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Wireshark.exe";

struct WiresharkCase {
    const char* name;
    const char* key; // InstallDir under WiresharkKey; App Paths' default and Path
    bool in64BitView;
    bool movedBefore; // and the 64-bit InstallDir names a folder that is gone
};

void PrintTo(const WiresharkCase& c, std::ostream* out) {
    *out << c.name;
}

const WiresharkCase WiresharkCases[] = {
    {"InstallDir64", WiresharkKey, true, false},      {"InstallDir32", WiresharkKey, false, false},
    {"AppPaths64", AppPathsKey, true, false},         {"AppPaths32", AppPathsKey, false, false},
    {"AppPathsAfterAMove", AppPathsKey, false, true},
};

class WithWireshark : public Package, public ::testing::WithParamInterface<WiresharkCase> {
protected:
    const std::string Wireshark = Folder(CSIDL_PROGRAM_FILES) + "Wireshark Test\\";
    const std::string Extcap = Wireshark + "extcap\\";

    void SetUp() override {
        Package::SetUp();
        CleanRegistry();
        CreateDirectoryA(Wireshark.c_str(), nullptr);
        CreateDirectoryA(Extcap.c_str(), nullptr);
        std::ofstream(Extcap + "ciscodump.exe") << "Wireshark's own";
        // Its installer names the folder without the trailing backslash.
        const std::string folder = Wireshark.substr(0, Wireshark.size() - 1);
        const WiresharkCase& registered = GetParam();
        std::optional<testreg::In64BitView> view;
        if (registered.in64BitView)
            view.emplace();
        testreg::CreateKey(registered.key);
        if (std::string(registered.key) == WiresharkKey) {
            testreg::SetValue(registered.key, "InstallDir", Sz(folder));
        } else {
            testreg::SetValue(registered.key, "", Sz(folder + "\\Wireshark.exe"));
            testreg::SetValue(registered.key, "Path", Sz(folder));
        }
        view.reset();
        if (registered.movedBefore) {
            testreg::In64BitView view64;
            testreg::CreateKey(WiresharkKey);
            testreg::SetValue(WiresharkKey, "InstallDir",
                              Sz(Folder(CSIDL_PROGRAM_FILES) + "Wireshark Moved"));
        }
    }
    void TearDown() override {
        Package::TearDown();
        CleanRegistry();
        DeleteFileA((Extcap + "ciscodump.exe").c_str());
        DeleteFileA((Extcap + "PXM61907Live.exe").c_str());
        RemoveDirectoryA(Extcap.c_str());
        RemoveDirectoryA(Wireshark.c_str());
    }
    static void CleanRegistry() {
        for (bool in64BitView : {false, true}) {
            std::optional<testreg::In64BitView> view;
            if (in64BitView)
                view.emplace();
            testreg::DeleteTree(WiresharkKey);
            testreg::DeleteTree(AppPathsKey);
        }
    }
};

TEST_P(WithWireshark, TheLiveCaptureGoesIntoItsExtcapFolderAndLeavesWithThePackage) {
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    EXPECT_TRUE(Contents(Extcap + "PXM61907Live.exe") ==
                Contents(ProgramBinDir() + "PXM61907Live.exe"))
        << "not in " << Extcap;
    EXPECT_TRUE(IsBuilt("PXM61907Live.exe"));

    ASSERT_EQ(installer::Uninstall(InstalledProduct()), 0u);
    ExpectNothingInstalled();
    EXPECT_FALSE(Exists(Extcap + "PXM61907Live.exe"));
    EXPECT_EQ(Contents(Extcap + "ciscodump.exe"), "Wireshark's own");
}

INSTANTIATE_TEST_SUITE_P(Registered, WithWireshark, ::testing::ValuesIn(WiresharkCases),
                         [](const ::testing::TestParamInfo<WiresharkCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Package, DowngradeIsRefused) {
    ASSERT_EQ(installer::Install(NewPackage()), 0u);
    const std::string product = InstalledProduct();
    EXPECT_EQ(installer::Install(OlderPackage()),
              static_cast<unsigned long>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(InstalledProduct(), product);
    EXPECT_TRUE(IsBuilt("PXM61907.dll"));
    EXPECT_TRUE(IsBuilt("PXM61907Traces.exe"));
}

} // namespace
