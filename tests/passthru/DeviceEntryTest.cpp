#include "passthru/DeviceEntry.h"
#include "platform/Exceptions.h"
#include "platform/RegistryApi.h"

#include "support/DeviceRegistryTest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using testreg::Dword;
using testreg::Sz;

namespace {

// The expected values join file names straight onto this, so the trailing backslash is part of the
// value.
const std::string ProgramDir = "C:\\Tools\\Probe\\";

// Restores the accessor's function table when a test has patched it.
class ApiPatch {
public:
    ~ApiPatch() { Advapi = saved_; }

private:
    // The copy is taken when the object is constructed. Declare the ApiPatch before assigning to
    // Advapi, or the destructor would restore the patched table.
    RegistryApi saved_ = Advapi;
};

class DeviceEntryTest : public DeviceRegistryTest {
protected:
    // Checks the whole entry with type and data; only TraceAdapter varies between callers. It
    // can't be used where foreign values were added to the key, because the number of values must
    // match exactly.
    void ExpectFullEntry(const std::string& adapter) {
        const std::vector<std::pair<std::string, testreg::Value>> expected = {
            {"CAN", Dword(1)},
            {"ConfigApplication", Sz(ProgramDir + "PXM61907.exe")},
            {"FunctionLibrary", Sz(ProgramDir + "PXM61907.dll")},
            {"TraceAdapter", Sz(adapter)},
            {"ISO14230", Dword(1)},
            {"ISO15765", Dword(1)},
            {"ISO9141", Dword(1)},
            {"J1850PWM", Dword(1)},
            {"J1850VPW", Dword(1)},
            {"Name", Sz("BUSPEEK_PROBE")},
            {"SCI_A_ENGINE", Dword(1)},
            {"SCI_A_TRANS", Dword(1)},
            {"SCI_B_ENGINE", Dword(1)},
            {"SCI_B_TRANS", Dword(1)},
            {"Vendor", Sz("ORVELD")},
        };
        // The loop below looks up expected names only, so an unexpected extra value would show up
        // nowhere but in this count.
        EXPECT_EQ(testreg::ValueNames(OwnKey).size(), expected.size());
        for (const auto& [name, value] : expected)
            EXPECT_EQ(testreg::GetValue(OwnKey, name), value) << name;
    }
};

// ---- ListPassThruDevices ---------------------------------------------------

TEST_F(DeviceEntryTest, ListWithoutDeviceListKeyFailsAndKeepsTheList) {
    // The old element tells an untouched list from a cleared one: it survives a failed call,
    // whereas successful calls replace it.
    std::vector<std::string> devices = {"stale"};
    EXPECT_FALSE(ListPassThruDevices(devices));
    EXPECT_EQ(devices, std::vector<std::string>{"stale"});
}

TEST_F(DeviceEntryTest, ListShowsOtherDevicesInEnumerationOrderWithoutOurOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> installed;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"no subkeys", {}, {}},
        {"only our own entry", {OwnKeyName}, {}},
        {"others around our own", {"Acme VCI", OwnKeyName, "Zeta Link"}, {"Acme VCI", "Zeta Link"}},
        {"a name differing only in case is another device",
         {"ORVELD SOFTWARE - BUSPEEK_PROBE"},
         {"ORVELD SOFTWARE - BUSPEEK_PROBE"}},
        {"the replay device, which can be traced, is not our own",
         {OwnKeyName, "ORVELD Software - BUSPEEK_PROBE Replay"},
         {"ORVELD Software - BUSPEEK_PROBE Replay"}},
    };
    for (const Case& c : cases) {
        Clean();
        InstallDevices(c.installed);
        std::vector<std::string> devices = {"stale"};
        EXPECT_TRUE(ListPassThruDevices(devices)) << c.what;
        EXPECT_EQ(devices, c.listed) << c.what;
    }
}

TEST_F(DeviceEntryTest, ListFailsWithoutFullAccessEvenThoughReadingIsAllowed) {
    InstallDevices({"Acme VCI"});
    // KR grants read access only. The listing asks for more than that when it opens the key, so it
    // fails although enumerating would have been possible.
    testreg::RestrictKey(ListKey, "KR");
    std::vector<std::string> devices;
    EXPECT_FALSE(ListPassThruDevices(devices));
    EXPECT_TRUE(devices.empty());
}

// Another program may add or remove devices while we enumerate.
int failingIndex = -1;
// Reports the end of the list at one index and passes the others on to the real function. Indexes
// after the failing one still give names, as a loop that runs by count needs. With failingIndex at
// -1 no ordinary index matches.
LONG WINAPI EnumFailingAtOneIndex(HKEY key, DWORD index, LPSTR name, LPDWORD length,
                                  LPDWORD reserved, LPSTR cls, LPDWORD clsLength,
                                  PFILETIME written) {
    if (static_cast<int>(index) == failingIndex)
        return ERROR_NO_MORE_ITEMS;
    return RegEnumKeyExA(key, index, name, length, reserved, cls, clsLength, written);
}

// Makes the count too high, as if subkeys had disappeared after it was taken. The real call runs
// first, so its other results and its return code stay genuine.
LONG WINAPI QueryInfoOvercounting(HKEY key, LPSTR cls, LPDWORD clsLength, LPDWORD reserved,
                                  LPDWORD subKeys, LPDWORD longestSubKey, LPDWORD longestClass,
                                  LPDWORD values, LPDWORD longestValueName, LPDWORD longestValue,
                                  LPDWORD security, PFILETIME written) {
    const LONG result =
        RegQueryInfoKeyA(key, cls, clsLength, reserved, subKeys, longestSubKey, longestClass,
                         values, longestValueName, longestValue, security, written);
    // The API lets callers pass null for results they don't want.
    if (subKeys)
        *subKeys += 5;
    return result;
}

LONG WINAPI QueryInfoFailing(HKEY, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                             LPDWORD, LPDWORD, LPDWORD, PFILETIME) {
    return ERROR_ACCESS_DENIED;
}

TEST_F(DeviceEntryTest, ListSkipsAnIndexThatVanishedDuringEnumeration) {
    InstallDevices({"A", "B", "C"});
    ApiPatch patch;
    // Index 1 is B. C at index 2 must still be read, which proves that an error at one index skips
    // that index and doesn't end the loop.
    failingIndex = 1;
    Advapi.EnumKeyEx = EnumFailingAtOneIndex;
    std::vector<std::string> devices;
    EXPECT_TRUE(ListPassThruDevices(devices));
    EXPECT_EQ(devices, (std::vector<std::string>{"A", "C"}));
}

TEST_F(DeviceEntryTest, ListStopsAtTheCountEvenWhenKeysWereRemovedMeanwhile) {
    InstallDevices({"A", "B"});
    ApiPatch patch;
    // Two real keys are reported as seven, so indexes 2 to 6 find nothing. They must add no blank
    // names, and the call must still succeed.
    Advapi.QueryInfoKey = QueryInfoOvercounting;
    std::vector<std::string> devices;
    EXPECT_TRUE(ListPassThruDevices(devices));
    EXPECT_EQ(devices, (std::vector<std::string>{"A", "B"}));
}

TEST_F(DeviceEntryTest, ListIsEmptyButSucceedsWhenTheKeyCannotBeQueried) {
    InstallDevices({"A"});
    ApiPatch patch;
    // Opening the key works and only the count is refused. This is treated as a list of no
    // devices: the old element is cleared and the result is true, unlike a key that can't be
    // opened.
    Advapi.QueryInfoKey = QueryInfoFailing;
    std::vector<std::string> devices = {"stale"};
    EXPECT_TRUE(ListPassThruDevices(devices));
    EXPECT_TRUE(devices.empty());
}

// ---- ReadTraceAdapter ------------------------------------------------------

TEST_F(DeviceEntryTest, ReadWithoutOwnEntryFails) {
    InstallDevices({"Acme VCI"});
    EXPECT_FALSE(ReadTraceAdapter().has_value());
}

TEST_F(DeviceEntryTest, ReadGivesTheTextOfTraceAdapter) {
    struct Case {
        const char* what;
        bool present;
        // Ignored when present is false.
        testreg::Value stored;
        std::string read;
    };
    // The explicit length 8 keeps zeros that a plain literal would lose: seven characters and the
    // final zero for the first text, "abc", a zero, "def" and a zero for the second. The last two
    // rows show that a value without any bytes reads as empty text whatever its type, while the
    // same types with data raise an error in the next test.
    const Case cases[] = {
        {"missing value", false, {}, ""},
        {"plain text", true, Sz("Acme VCI"), "Acme VCI"},
        {"empty text", true, Sz(""), ""},
        {"expandable text is not expanded",
         true,
         {REG_EXPAND_SZ, std::string("%TEMP%x\0", 8)},
         "%TEMP%x"},
        {"text ends at its first zero", true, {REG_SZ, std::string("abc\0def\0", 8)}, "abc"},
        {"text stored without its zero", true, {REG_SZ, "abc"}, "abc"},
        {"zero bytes of another type", true, {REG_DWORD, ""}, ""},
        {"zero bytes of binary", true, {REG_BINARY, ""}, ""},
    };
    for (const Case& c : cases) {
        Clean();
        testreg::CreateKey(OwnKey);
        if (c.present)
            testreg::SetValue(OwnKey, "TraceAdapter", c.stored);
        // An optional without a value never equals a string, so the rows expecting "" also prove
        // that the key was found. A missing value is empty text; only a missing key gives no
        // result.
        EXPECT_EQ(ReadTraceAdapter(), c.read) << c.what;
    }
}

TEST_F(DeviceEntryTest, ReadRaisesForDataThatIsNotText) {
    for (const testreg::Value& stored :
         {Dword(7), testreg::Value{REG_BINARY, "ab"}, testreg::Value{REG_MULTI_SZ, "a\0\0"}}) {
        // Each round overwrites the same value, so no cleaning is needed between rounds.
        testreg::CreateKey(OwnKey);
        testreg::SetValue(OwnKey, "TraceAdapter", stored);
        try {
            ReadTraceAdapter();
            ADD_FAILURE() << "no error for type " << stored.type;
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), "Invalid data type for 'TraceAdapter'");
        }
    }
}

// What another program stores in the value between the size query and the read.
testreg::Value changedTo;
// A call without a data buffer is the size query and goes through unchanged. A call with a buffer
// first stores changedTo, so the caller reads something other than what it measured. The write
// uses the caller's own handle and takes effect only if that handle may set values.
LONG WINAPI QueryValueChanging(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD size) {
    if (data)
        RegSetValueExA(key, name, 0, changedTo.type,
                       reinterpret_cast<const BYTE*>(changedTo.data.data()),
                       static_cast<DWORD>(changedTo.data.size()));
    return RegQueryValueExA(key, name, reserved, type, data, size);
}

TEST_F(DeviceEntryTest, ReadRaisesWhenTheValueChangesBetweenSizeAndData) {
    // The longer text doesn't fit the buffer measured for "short", so the API call itself reports
    // an error. For the other two the call succeeds, and the error has to come from checking what
    // was returned.
    const std::pair<const char*, testreg::Value> cases[] = {
        {"a longer text", Sz("a longer name")},
        // Both fit the buffer sized for the text; their bytes read "AAAA" and "ab".
        {"a number", Dword(0x41414141)},
        {"binary data", {REG_BINARY, "ab"}},
    };
    for (const auto& [what, changed] : cases) {
        testreg::CreateKey(OwnKey);
        testreg::SetValue(OwnKey, "TraceAdapter", Sz("short"));
        ApiPatch patch;
        changedTo = changed;
        Advapi.QueryValueEx = QueryValueChanging;
        try {
            // Dereferencing is allowed because the key was created above, so a call that doesn't
            // raise returns a value.
            const std::string read = *ReadTraceAdapter();
            ADD_FAILURE() << what << " read as \"" << read << "\"";
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), "Failed to get data for 'TraceAdapter'") << what;
        }
    }
}

// ---- WriteDeviceEntry ------------------------------------------------------

std::vector<std::string> writtenNames;
std::string refusedName;
// Refuses the one name in refusedName and records the rest before passing them on. A refused name
// is therefore absent from writtenNames, and an empty refusedName refuses none of the entry's
// values.
LONG WINAPI SetValueRecording(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) {
    if (refusedName == name)
        return ERROR_ACCESS_DENIED;
    writtenNames.push_back(name);
    return RegSetValueExA(key, name, reserved, type, data, size);
}

TEST_F(DeviceEntryTest, WriteCreatesTheKeysAndAllFifteenValues) {
    // The empty adapter is a valid choice: the call returns an optional holding "", which is
    // different from the empty optional that means failure.
    for (const std::string adapter : {"Acme VCI", ""}) {
        Clean();
        EXPECT_EQ(WriteDeviceEntry(ProgramDir, adapter), adapter);
        ExpectFullEntry(adapter);
    }
}

TEST_F(DeviceEntryTest, WriteWritesTheValuesInTheirOrder) {
    ApiPatch patch;
    // Both variables may still hold what an earlier test left there.
    writtenNames.clear();
    refusedName.clear();
    Advapi.SetValueEx = SetValueRecording;
    ASSERT_TRUE(WriteDeviceEntry(ProgramDir, "Acme VCI"));
    EXPECT_EQ(writtenNames,
              (std::vector<std::string>{"CAN", "ConfigApplication", "FunctionLibrary",
                                        "TraceAdapter", "ISO14230", "ISO15765", "ISO9141",
                                        "J1850PWM", "J1850VPW", "Name", "SCI_A_ENGINE",
                                        "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS", "Vendor"}));
}

TEST_F(DeviceEntryTest, WriteOverwritesAndKeepsForeignValues) {
    testreg::CreateKey(OwnKey);
    // Stored as text on purpose: writing has to replace the type as well as the data.
    testreg::SetValue(OwnKey, "CAN", Sz("no"));
    testreg::SetValue(OwnKey, "Extra", Dword(42));
    ASSERT_TRUE(WriteDeviceEntry(ProgramDir, "first"));
    EXPECT_EQ(WriteDeviceEntry(ProgramDir, "second"), "second");
    EXPECT_EQ(testreg::GetValue(OwnKey, "CAN"), Dword(1));
    EXPECT_EQ(testreg::GetValue(OwnKey, "TraceAdapter"), Sz("second"));
    EXPECT_EQ(testreg::GetValue(OwnKey, "Extra"), Dword(42));
    // The fifteen values of the entry plus Extra.
    EXPECT_EQ(testreg::ValueNames(OwnKey).size(), 16u);
}

TEST_F(DeviceEntryTest, WriteRunTwiceLeavesTheSameEntry) {
    ASSERT_TRUE(WriteDeviceEntry(ProgramDir, "Acme VCI"));
    ASSERT_TRUE(WriteDeviceEntry(ProgramDir, "Acme VCI"));
    ExpectFullEntry("Acme VCI");
}

TEST_F(DeviceEntryTest, WriteFailsWithoutFullAccessAndWritesNothing) {
    testreg::CreateKey(OwnKey);
    // The key exists but can't be opened for writing, so the call returns no value instead of
    // raising, and it gets as far as no value at all.
    testreg::RestrictKey(OwnKey, "KR");
    EXPECT_FALSE(WriteDeviceEntry(ProgramDir, "Acme VCI").has_value());
    EXPECT_TRUE(testreg::ValueNames(OwnKey).empty());
}

TEST_F(DeviceEntryTest, WriteStopsAtARefusedValueKeepingTheEarlierOnes) {
    ApiPatch patch;
    writtenNames.clear();
    // ISO9141 is the seventh value written. ISO15765 just before it must stay, and Vendor, the
    // last, must never be reached: there is no rollback.
    refusedName = "ISO9141";
    Advapi.SetValueEx = SetValueRecording;
    try {
        WriteDeviceEntry(ProgramDir, "Acme VCI");
        ADD_FAILURE() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'ISO9141'");
    }
    refusedName.clear();
    EXPECT_EQ(testreg::GetValue(OwnKey, "ISO15765"), Dword(1));
    EXPECT_FALSE(testreg::ValueExists(OwnKey, "ISO9141"));
    EXPECT_FALSE(testreg::ValueExists(OwnKey, "Vendor"));
}

// ---- DeleteDeviceEntry -----------------------------------------------------

TEST_F(DeviceEntryTest, DeleteRemovesTheEntryWithItsSubkeysAndNothingElse) {
    InstallDevices({"Acme VCI"});
    ASSERT_TRUE(WriteDeviceEntry(ProgramDir, "Acme VCI"));
    // The API refuses to delete a key that still has subkeys, so the nested paths force the
    // deletion to work from the innermost key outwards. The neighbouring device checks that it
    // stays within our own key.
    for (const char* sub : {"\\a", "\\a\\deep\\deeper", "\\b", "\\c\\x"})
        testreg::CreateKey(OwnKey + sub);
    EXPECT_TRUE(DeleteDeviceEntry());
    EXPECT_FALSE(testreg::KeyExists(OwnKey));
    EXPECT_TRUE(testreg::KeyExists(ListKey + "\\Acme VCI"));
}

TEST_F(DeviceEntryTest, DeleteOfAnEntryThatIsAlreadyGoneFails) {
    InstallDevices({"Acme VCI"});
    EXPECT_FALSE(DeleteDeviceEntry());
    EXPECT_TRUE(testreg::KeyExists(ListKey + "\\Acme VCI"));
}

// A subkey someone else holds on to can't be deleted.
LONG WINAPI DeleteRefusingStuck(HKEY key, LPCSTR name, REGSAM access, DWORD reserved) {
    // Matches the bare name, so it takes effect when a subkey is deleted relative to its parent's
    // handle, not by a full path.
    if (std::string(name) == "stuck")
        return ERROR_ACCESS_DENIED;
    return RegDeleteKeyExA(key, name, access, reserved);
}

TEST_F(DeviceEntryTest, DeletePassesOverASubkeyItCannotDeleteAndReportsFailure) {
    // One subkey sorts before the stuck one and one after it. That z is gone shows that the
    // deletion went on past the refusal; our own key has to remain because it still has a subkey.
    for (const char* sub : {"\\a", "\\stuck", "\\z"})
        testreg::CreateKey(OwnKey + sub);
    ApiPatch patch;
    Advapi.DeleteKeyEx = DeleteRefusingStuck;
    EXPECT_FALSE(DeleteDeviceEntry());
    EXPECT_FALSE(testreg::KeyExists(OwnKey + "\\a"));
    EXPECT_TRUE(testreg::KeyExists(OwnKey + "\\stuck"));
    EXPECT_FALSE(testreg::KeyExists(OwnKey + "\\z"));
}

TEST_F(DeviceEntryTest, OperationsUseThe32BitViewOnly) {
    ASSERT_TRUE(WriteDeviceEntry(ProgramDir, ""));
    HKEY key = nullptr;
    // Seen from the 64-bit view the plain path must not exist.
    ASSERT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, OwnKeyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    // The same view reaches the 32-bit keys under Wow6432Node, which shows where the entry really
    // went.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Wow6432Node\\PassThruSupport.04.04\\ORVELD Software - "
                            "BUSPEEK_PROBE",
                            0, KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// ---- The 64-bit view, for 64-bit applications ------------------------------

bool Runs64BitWindows() {
    BOOL wow64 = FALSE;
    return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

// A configurator's folder, with the 64-bit library beside it or without.
class Entry64Test : public DeviceEntryTest {
protected:
    std::string dir;

    void SetUp() override {
        if (!Runs64BitWindows())
            GTEST_SKIP() << "32-bit Windows has one view";
        DeviceEntryTest::SetUp();
        char temp[MAX_PATH] = "";
        GetTempPathA(MAX_PATH, temp);
        dir = std::string(temp) + "entry64-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
        CreateDirectoryA((dir + "x64").c_str(), nullptr);
        Clean64();
    }
    void TearDown() override {
        Clean64();
        DeleteFileA((dir + "x64\\PXM61907.dll").c_str());
        RemoveDirectoryA((dir + "x64").c_str());
        RemoveDirectoryA(dir.c_str());
        DeviceEntryTest::TearDown();
    }
    void Clean64() const {
        testreg::In64BitView view;
        testreg::DeleteTree(OwnKey);
    }
    void PutLibrary64() const {
        const HANDLE file = CreateFileA((dir + "x64\\PXM61907.dll").c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    static bool Exists64(const std::string& key) {
        testreg::In64BitView view;
        return testreg::KeyExists(key);
    }
};

TEST_F(Entry64Test, WriteRegistersTheLibraryBesideItFor64BitApplications) {
    PutLibrary64();
    ASSERT_EQ(WriteDeviceEntry(dir, "Acme VCI"), "Acme VCI");
    EXPECT_EQ(testreg::GetValue(OwnKey, "FunctionLibrary"), Sz(dir + "PXM61907.dll"));
    EXPECT_EQ(testreg::ValueNames(OwnKey).size(), 15u);
    testreg::In64BitView view;
    // The 32-bit entry's values but the library, and the choice left where
    // the library reads it.
    EXPECT_EQ(testreg::GetValue(OwnKey, "FunctionLibrary"), Sz(dir + "x64\\PXM61907.dll"));
    EXPECT_EQ(testreg::GetValue(OwnKey, "ConfigApplication"), Sz(dir + "PXM61907.exe"));
    EXPECT_EQ(testreg::GetValue(OwnKey, "Name"), Sz("BUSPEEK_PROBE"));
    EXPECT_EQ(testreg::GetValue(OwnKey, "ISO15765"), Dword(1));
    EXPECT_FALSE(testreg::ValueExists(OwnKey, "TraceAdapter"));
    EXPECT_EQ(testreg::ValueNames(OwnKey).size(), 14u);
}

TEST_F(Entry64Test, WriteWithoutThe64BitLibraryLeavesThe64BitViewAlone) {
    ASSERT_EQ(WriteDeviceEntry(dir, "Acme VCI"), "Acme VCI");
    EXPECT_TRUE(testreg::KeyExists(OwnKey));
    EXPECT_FALSE(Exists64(OwnKey));
}

TEST_F(Entry64Test, ClearRemovesBothEntries) {
    PutLibrary64();
    ASSERT_TRUE(WriteDeviceEntry(dir, "Acme VCI"));
    ASSERT_TRUE(Exists64(OwnKey));
    EXPECT_TRUE(DeleteDeviceEntry());
    EXPECT_FALSE(testreg::KeyExists(OwnKey));
    EXPECT_FALSE(Exists64(OwnKey));
}

// As an earlier package left it, installed with the device's 64-bit entry.
TEST_F(Entry64Test, ClearRemovesA64BitEntryItDidNotWrite) {
    ASSERT_TRUE(WriteDeviceEntry(dir, "Acme VCI"));
    {
        testreg::In64BitView view;
        testreg::CreateKey(OwnKey);
        testreg::SetValue(OwnKey, "FunctionLibrary", Sz("C:\\old\\x64\\PXM61907.dll"));
    }
    EXPECT_TRUE(DeleteDeviceEntry());
    EXPECT_FALSE(Exists64(OwnKey));
}

} // namespace
