// PXM61907Replay.exe as a user runs it: it chooses a trace for the user, or
// shows the choice, and says so in plain words; what it can't use changes
// nothing. Its output, in a file here, is UTF-8.

#include "ReplayRegistry.h"

#include "platform/FileHandle.h"
#include "platform/KernelHandle.h"
#include "platform/Module.h"
#include "platform/WidePath.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using replayreg::WideText;
using testreg::Dword;

namespace {

const std::wstring FixtureName = L"20270103-013441-j2534_client-308.txt";

std::wstring Tool() {
    std::string tests = ExecutableDirectory();
    tests.pop_back(); // its trailing backslash
    return WidePath(tests.substr(0, tests.find_last_of('\\') + 1)) + L"bin\\PXM61907Replay.exe";
}

struct ToolRun {
    DWORD exitCode = 99;
    std::string output; // stdout and stderr, as written
};

ToolRun RunTool(const std::wstring& arguments, const std::wstring& folder) {
    wchar_t temp[MAX_PATH] = L"";
    wchar_t path[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    GetTempFileNameW(temp, L"rpl", 0, path);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    ToolRun run;
    {
        const FileHandle out(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) {
            ADD_FAILURE() << "no output file";
            return run;
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.get();
        startup.hStdError = out.get();
        PROCESS_INFORMATION process = {};
        std::wstring line = L"\"" + Tool() + L"\" " + arguments;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            folder.c_str(), &startup, &process)) {
            ADD_FAILURE() << "cannot start the tool: " << GetLastError();
            return run;
        }
        const KernelHandle thread(process.hThread);
        const KernelHandle running(process.hProcess);
        WaitForSingleObject(running.get(), INFINITE);
        GetExitCodeProcess(running.get(), &run.exitCode);
    }
    const FileHandle in(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    char chunk[4096];
    DWORD read = 0;
    while (in && ReadFile(in.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
        run.output.append(chunk, read);
    DeleteFileW(path);
    return run;
}

// The traces in the tests: a recorded session copied into a folder named
// outside the ANSI code page, and a file that isn't there.
enum class Trace { None, Copied, Missing };

struct ToolCase {
    const char* name;
    Trace user;   // the user's ReplayTrace before
    Trace device; // the device entry's ReplayTrace before
    bool deviceFast;
    // {trace}, {missing} and {name} stand for the copy's full path, the
    // missing file's and the copy's name; the tool runs in the copy's folder.
    const char* arguments;
    DWORD exitCode;
    std::vector<std::string> says;
    Trace userAfter;
};

void PrintTo(const ToolCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const Usage = "PXM61907Replay.exe <trace.txt>";

const ToolCase ToolCases[] = {
    {"ChoosingATraceSetsTheUsersValue",
     Trace::None,
     Trace::None,
     false,
     "\"{trace}\"",
     0,
     {"BUSPEEK_PROBE Replay will answer from", "{trace}"},
     Trace::Copied},
    {"ARelativePathIsChosenInFull",
     Trace::None,
     Trace::None,
     false,
     "{name}",
     0,
     {"{trace}"},
     Trace::Copied},
    {"ATraceThatIsNotThereChangesNothing",
     Trace::Copied,
     Trace::None,
     false,
     "\"{missing}\"",
     1,
     {"Nothing was changed"},
     Trace::Copied},
    {"ShowWithNothingChosen",
     Trace::None,
     Trace::None,
     false,
     "--show",
     1,
     {"No recording is chosen"},
     Trace::None},
    {"ShowTheUsersChoice",
     Trace::Copied,
     Trace::Missing,
     false,
     "--show",
     0,
     {"{trace}", "for you", "as recorded"},
     Trace::Copied},
    {"ShowTheDevicesChoice",
     Trace::None,
     Trace::Copied,
     true,
     "--show",
     0,
     {"{trace}", "the device's entry", "as fast as possible"},
     Trace::None},
    {"ShowAChoiceThatCantBeUsed",
     Trace::Missing,
     Trace::None,
     false,
     "--show",
     1,
     {"{missing}", "for you"},
     Trace::Missing},
    {"NoArgumentGivesTheUsage",
     Trace::None,
     Trace::None,
     false,
     "",
     1,
     {Usage, "--show"},
     Trace::None},
    {"HelpGivesTheUsage",
     Trace::None,
     Trace::None,
     false,
     "--help",
     0,
     {Usage, "--show"},
     Trace::None},
    {"TwoArgumentsGiveTheUsage",
     Trace::None,
     Trace::None,
     false,
     "\"{trace}\" \"{trace}\"",
     1,
     {Usage},
     Trace::None},
};

std::string Replaced(std::string text, const std::string& token, const std::string& by) {
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
    return text;
}

class ReplayTool : public ReplayRegistryTest, public ::testing::WithParamInterface<ToolCase> {
protected:
    std::wstring Folder;
    std::wstring Copy;
    std::wstring Missing;

    void SetUp() override {
        ReplayRegistryTest::SetUp();
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        Folder = std::wstring(temp) + L"Replay M\u00fcller \u0422\u0435\u0441\u0442";
        Copy = Folder + L"\\" + FixtureName;
        Missing = Folder + L"\\20270103-013441-gone-1.txt";
        CreateDirectoryW(Folder.c_str(), nullptr);
        ASSERT_TRUE(
            CopyFileW((WidePath(PXM_REPLAY_FIXTURES) + FixtureName).c_str(), Copy.c_str(), FALSE));
    }
    void TearDown() override {
        DeleteFileW(Copy.c_str());
        RemoveDirectoryW(Folder.c_str());
        ReplayRegistryTest::TearDown();
    }

    std::wstring PathOf(Trace trace) const { return trace == Trace::Copied ? Copy : Missing; }
    std::string Expanded(const std::string& text) const {
        return Replaced(Replaced(Replaced(text, "{trace}", Utf8(Copy.c_str())), "{missing}",
                                 Utf8(Missing.c_str())),
                        "{name}", Utf8(FixtureName.c_str()));
    }
};

TEST_P(ReplayTool, SaysWhatItDidAndChangesOnlyTheUsersChoice) {
    const ToolCase& c = GetParam();
    if (c.user != Trace::None)
        replayreg::SetUserValue(L"ReplayTrace", WideText(PathOf(c.user)));
    if (c.device != Trace::None)
        replayreg::SetDeviceValue(L"ReplayTrace", WideText(PathOf(c.device)));
    if (c.deviceFast)
        replayreg::SetDeviceValue(L"ReplayTiming", Dword(0));

    const ToolRun run = RunTool(WidePath(Expanded(c.arguments)), Folder);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    for (const std::string& text : c.says)
        EXPECT_NE(run.output.find(Expanded(text)), std::string::npos)
            << "no \"" << Expanded(text) << "\" in:\n"
            << run.output;
    if (c.userAfter == Trace::None)
        EXPECT_FALSE(replayreg::UserValue(L"ReplayTrace").has_value());
    else
        EXPECT_EQ(replayreg::UserValue(L"ReplayTrace"), WideText(PathOf(c.userAfter)));
}

INSTANTIATE_TEST_SUITE_P(Runs, ReplayTool, ::testing::ValuesIn(ToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
