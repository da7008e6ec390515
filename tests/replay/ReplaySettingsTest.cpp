// Which recording the replay device answers from and how fast: each value
// the user's where it is sound, else the device entry's, else none; whatever
// else a value holds counts as absent.

#include "ReplayRegistry.h"

#include "replay/ReplaySettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using replayreg::Bytes;
using replayreg::WideText;
using testreg::Dword;

namespace {

// A folder outside the ANSI code page: "Müller", "Тест".
const std::wstring UserTrace = L"C:\\Users\\M\u00fcller\\\u0422\u0435\u0441\u0442\\"
                               L"20260105-093000-diag.exe-42.txt";
const std::wstring DeviceTrace = L"D:\\Recordings\\20260104-120000-diag.exe-7.txt";

// The raw bytes of a text without its terminating zero.
std::string Unterminated(const std::wstring& text) {
    const testreg::Value value = WideText(text);
    return value.data.substr(0, value.data.size() - sizeof(wchar_t));
}

struct Place {
    std::optional<testreg::Value> trace;
    std::optional<testreg::Value> timing;
};

struct SettingsCase {
    const char* name;
    Place user;
    Place device;
    std::wstring trace;
    ChosenBy chosenBy;
    bool asRecorded;
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

const SettingsCase SettingsCases[] = {
    {"NothingChosen", {}, {}, L"", ChosenBy::Nobody, true},
    {"TheUsersTraceWins",
     {WideText(UserTrace), {}},
     {WideText(DeviceTrace), {}},
     UserTrace,
     ChosenBy::User,
     true},
    {"TheDevicesTraceWhenTheUserHasNone",
     {{}, {}},
     {WideText(DeviceTrace), {}},
     DeviceTrace,
     ChosenBy::Device,
     true},
    {"TheUsersTimingWins", {{}, Dword(1)}, {{}, Dword(0)}, L"", ChosenBy::Nobody, true},
    {"TheUsersTimingAsFastAsPossible", {{}, Dword(0)}, {}, L"", ChosenBy::Nobody, false},
    {"TheDevicesTimingWhenTheUserHasNone", {}, {{}, Dword(0)}, L"", ChosenBy::Nobody, false},
    {"EachValueFallsBackOnItsOwn",
     {WideText(UserTrace), {}},
     {WideText(DeviceTrace), Dword(0)},
     UserTrace,
     ChosenBy::User,
     false},
    {"TheTimingTheUsersAndTheTraceTheDevices",
     {{}, Dword(0)},
     {WideText(DeviceTrace), Dword(1)},
     DeviceTrace,
     ChosenBy::Device,
     false},
    // A trace that is not a REG_SZ, empty or longer than any path is absent.
    {"ATraceToExpandIsAbsent",
     {WideText(UserTrace, REG_EXPAND_SZ), {}},
     {WideText(DeviceTrace), {}},
     DeviceTrace,
     ChosenBy::Device,
     true},
    {"ATraceOfSeveralTextsIsAbsent",
     {Bytes(REG_MULTI_SZ, WideText(UserTrace).data + std::string(2, '\0')), {}},
     {WideText(DeviceTrace), {}},
     DeviceTrace,
     ChosenBy::Device,
     true},
    {"ANumberForATraceIsAbsent",
     {Dword(1), {}},
     {WideText(DeviceTrace), {}},
     DeviceTrace,
     ChosenBy::Device,
     true},
    {"AnEmptyTraceIsAbsent",
     {WideText(L""), {}},
     {WideText(DeviceTrace), {}},
     DeviceTrace,
     ChosenBy::Device,
     true},
    {"ATraceLongerThanAnyPathIsAbsent",
     {WideText(L"C:\\" + std::wstring(40000, L'a') + L".txt"), {}},
     {WideText(DeviceTrace), {}},
     DeviceTrace,
     ChosenBy::Device,
     true},
    {"TheDevicesWrongTraceIsNone",
     {},
     {Bytes(REG_BINARY, WideText(DeviceTrace).data), {}},
     L"",
     ChosenBy::Nobody,
     true},
    // The text is what was stored, however it ends.
    {"ATraceStoredWithoutItsZero",
     {Bytes(REG_SZ, Unterminated(UserTrace)), {}},
     {},
     UserTrace,
     ChosenBy::User,
     true},
    {"ATraceStoredWithHalfACharacterMore",
     {Bytes(REG_SZ, Unterminated(UserTrace) + "x"), {}},
     {},
     UserTrace,
     ChosenBy::User,
     true},
    {"ATraceEndsAtItsFirstZero",
     {Bytes(REG_SZ, WideText(UserTrace).data + Unterminated(L"junk")), {}},
     {},
     UserTrace,
     ChosenBy::User,
     true},
    // A timing that is not a REG_DWORD of 0 or 1 is absent.
    {"ATimingAsTextIsAbsent", {{}, WideText(L"1")}, {{}, Dword(0)}, L"", ChosenBy::Nobody, false},
    {"ATimingOfTwoBytesIsAbsent",
     {{}, Bytes(REG_DWORD, std::string("\x01\x00", 2))},
     {{}, Dword(0)},
     L"",
     ChosenBy::Nobody,
     false},
    {"ATimingOfEightBytesIsAbsent",
     {{}, Bytes(REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8))},
     {{}, Dword(0)},
     L"",
     ChosenBy::Nobody,
     false},
    {"ATimingOtherThanZeroOrOneIsAbsent",
     {{}, Dword(2)},
     {{}, Dword(0)},
     L"",
     ChosenBy::Nobody,
     false},
    {"TheDevicesWrongTimingGivesAsRecorded", {}, {{}, Dword(7)}, L"", ChosenBy::Nobody, true},
};

class ReplaySettingsCases : public ReplayRegistryTest,
                            public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ReplaySettingsCases, ReadsEachValueFromTheFirstPlaceThatHasItSound) {
    const SettingsCase& c = GetParam();
    if (c.user.trace)
        replayreg::SetUserValue(L"ReplayTrace", *c.user.trace);
    if (c.user.timing)
        replayreg::SetUserValue(L"ReplayTiming", *c.user.timing);
    if (c.device.trace)
        replayreg::SetDeviceValue(L"ReplayTrace", *c.device.trace);
    if (c.device.timing)
        replayreg::SetDeviceValue(L"ReplayTiming", *c.device.timing);

    const ReplaySettings settings = ReadReplaySettings();
    EXPECT_TRUE(settings.trace == c.trace)
        << "a trace of " << settings.trace.size() << " characters";
    EXPECT_EQ(settings.traceChosenBy, c.chosenBy);
    EXPECT_EQ(settings.asRecorded, c.asRecorded);
}

INSTANTIATE_TEST_SUITE_P(Values, ReplaySettingsCases, ::testing::ValuesIn(SettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                             return std::string(info.param.name);
                         });

using ReplaySettingsTest = ReplayRegistryTest;

// A 64-bit application reads the entry the x64 package wrote in its view,
// a 32-bit one the entry in the 32-bit view.
TEST_F(ReplaySettingsTest, TheDevicesEntryInTheOtherViewIsNotRead) {
    BOOL wow64 = FALSE;
    if (sizeof(void*) == 4 && !(IsWow64Process(GetCurrentProcess(), &wow64) && wow64))
        GTEST_SKIP() << "32-bit Windows has one view";
    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    replayreg::SetDeviceValue(L"ReplayTrace", WideText(DeviceTrace), other);
    replayreg::SetDeviceValue(L"ReplayTiming", Dword(0), other);
    const ReplaySettings settings = ReadReplaySettings();
    EXPECT_EQ(settings.traceChosenBy, ChosenBy::Nobody);
    EXPECT_TRUE(settings.asRecorded);
}

// Any user reads the device's entry, which only administrators may change.
TEST_F(ReplaySettingsTest, TheDevicesEntryIsReadWithReadAccessOnly) {
    replayreg::SetDeviceValue(L"ReplayTrace", WideText(DeviceTrace));
    replayreg::SetDeviceValue(L"ReplayTiming", Dword(0));
    {
        replayreg::OwnView view;
        testreg::RestrictKey(replayreg::DeviceKey, "KR");
    }
    const ReplaySettings settings = ReadReplaySettings();
    EXPECT_TRUE(settings.trace == DeviceTrace);
    EXPECT_FALSE(settings.asRecorded);
}

TEST_F(ReplaySettingsTest, WriteCreatesTheUsersKeyAndTheTraceReadsBack) {
    ASSERT_FALSE(replayreg::UserKeyExists());
    ASSERT_TRUE(WriteReplayTrace(UserTrace));
    EXPECT_EQ(replayreg::UserValue(L"ReplayTrace"), WideText(UserTrace));
    const ReplaySettings settings = ReadReplaySettings();
    EXPECT_TRUE(settings.trace == UserTrace);
    EXPECT_EQ(settings.traceChosenBy, ChosenBy::User);
}

TEST_F(ReplaySettingsTest, WriteReplacesTheUsersChoiceAndKeepsTheTiming) {
    replayreg::SetUserValue(L"ReplayTrace", WideText(DeviceTrace));
    replayreg::SetUserValue(L"ReplayTiming", Dword(0));
    ASSERT_TRUE(WriteReplayTrace(UserTrace));
    EXPECT_EQ(replayreg::UserValue(L"ReplayTrace"), WideText(UserTrace));
    EXPECT_EQ(replayreg::UserValue(L"ReplayTiming"), Dword(0));
}

// What could not be read back as a trace is not written.
TEST_F(ReplaySettingsTest, WriteRefusesWhatIsNoPath) {
    for (const std::wstring& path :
         {std::wstring(), std::wstring(L"C:\\a\0b.txt", 10), std::wstring(40000, L'a')}) {
        EXPECT_FALSE(WriteReplayTrace(path)) << path.size() << " characters";
        EXPECT_FALSE(replayreg::UserValue(L"ReplayTrace").has_value());
    }
}

} // namespace
