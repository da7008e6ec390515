// A program, or a user profile, whose name is outside the ANSI code page is
// traced like any other: the trace's paths never pass through that code page.

#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the program with its output dropped; its exit code.
DWORD RunWide(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::string ReadWide(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    std::string text;
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
        text.append(chunk, read);
    CloseHandle(file);
    return text;
}

// The user's local application data, moved for a while to another folder.
class LocalAppDataMoved {
public:
    explicit LocalAppDataMoved(const std::wstring& folder) {
        RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr);
        DWORD size = sizeof old_;
        had_ = RegQueryValueExW(key_, Value, nullptr, &type_, reinterpret_cast<BYTE*>(old_),
                                &size) == ERROR_SUCCESS;
        oldSize_ = size;
        RegSetValueExW(key_, Value, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    }
    ~LocalAppDataMoved() {
        if (had_)
            RegSetValueExW(key_, Value, 0, type_, reinterpret_cast<const BYTE*>(old_), oldSize_);
        else
            RegDeleteValueW(key_, Value);
        RegCloseKey(key_);
    }
    LocalAppDataMoved(const LocalAppDataMoved&) = delete;
    LocalAppDataMoved& operator=(const LocalAppDataMoved&) = delete;

private:
    static constexpr const wchar_t* Key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const wchar_t* Value = L"Local AppData";
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD type_ = REG_EXPAND_SZ;
    DWORD oldSize_ = 0;
    wchar_t old_[MAX_PATH] = L"";
};

TEST_F(TraceTest, AProgramAndAProfileNamedOutsideTheAnsiCodePageAreTraced) {
    const std::wstring name = L"j2534_\u043a\u043b\u0438\u0435\u043d\u0442"; // "клиент"
    const std::wstring program = Wide(TestsDir()) + name + L".exe";
    ASSERT_TRUE(CopyFileW(Wide(ClientPath()).c_str(), program.c_str(), FALSE));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring profile =
        std::wstring(temp) + L"\u03C0\u03C1\u03BF\u03C6\u03AF\u03BB"; // "προφίλ"
    const std::wstring traces = profile + L"\\BUSPEEK_PROBE\\Traces\\";
    CreateDirectoryW(profile.c_str(), nullptr);
    DWORD exitCode = 0;
    {
        const LocalAppDataMoved moved(profile);
        exitCode = RunWide(program, Wide(DeviceArgument()));
    }
    DeleteFileW(program.c_str());
    ASSERT_EQ(exitCode, 0u);

    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((traces + L"*-" + name + L"-*.txt").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "no trace named after the program in the profile";
    FindClose(search);
    const std::string text = ReadWide(traces + found.cFileName);
    // The log names the program in UTF-8 and holds the whole session.
    EXPECT_NE(text.find("j2534_\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82.exe"),
              std::string::npos)
        << text.substr(0, 400);
    EXPECT_NE(text.find("PassThruClose(DeviceID=1) -> STATUS_NOERROR"), std::string::npos);
    WIN32_FIND_DATAW journal;
    const std::wstring journals = profile + L"\\BUSPEEK_PROBE\\Journals\\";
    EXPECT_EQ(FindFirstFileW((journals + L"*.journal-*").c_str(), &journal), INVALID_HANDLE_VALUE);
    for (const wchar_t* extension : {L".txt", L".pcapng"})
        DeleteFileW(
            (traces + std::wstring(found.cFileName, wcslen(found.cFileName) - 4) + extension)
                .c_str());
    RemoveDirectoryW(traces.c_str());
    WIN32_FIND_DATAW working;
    const HANDLE left = FindFirstFileW((journals + L"*").c_str(), &working);
    if (left != INVALID_HANDLE_VALUE) {
        do
            DeleteFileW((journals + working.cFileName).c_str());
        while (FindNextFileW(left, &working));
        FindClose(left);
    }
    RemoveDirectoryW(journals.c_str());
    RemoveDirectoryW((profile + L"\\BUSPEEK_PROBE").c_str());
    RemoveDirectoryW(profile.c_str());
}

} // namespace
