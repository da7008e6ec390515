// The window's handlers in this process, where a test can make the registry
// refuse a single value write.

#include "ui/Unit1.h"

#include "platform/Exceptions.h"
#include "platform/RegistryApi.h"

#include "support/DeviceRegistryTest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the place of RegSetValueExA: fails just the value named "ISO9141" and passes other names
// on to the real call, so a series of writes breaks partway.
LONG WINAPI RefuseIso9141(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size) {
    if (std::string(name) == "ISO9141")
        return ERROR_ACCESS_DENIED;
    return RegSetValueExA(key, name, reserved, type, data, size);
}

class Unit1Test : public DeviceRegistryTest {};

TEST_F(Unit1Test, WriteWhoseValueWriteIsRefusedRaisesAndChangesNothingOnScreen) {
    InstallDevices({"Acme VCI", "Zeta Link"});
    TForm1 form;
    form.FormCreate();
    // ASSERT leaves the test here if the count is off, before index 1 is selected.
    ASSERT_EQ(form.ComboBox1.Count(), 2);
    form.ComboBox1.SetItemIndex(1);

    // Advapi outlives this test, so its whole table is copied and put back after the click.
    const RegistryApi saved = Advapi;
    Advapi.SetValueEx = RefuseIso9141;
    try {
        form.Button1Click();
        ADD_FAILURE() << "the refused write went unreported";
    } catch (const ERegistryException& error) {
        EXPECT_STREQ(error.what(), "Failed to set data for 'ISO9141'");
    }
    Advapi = saved;

    EXPECT_EQ(form.ComboBox1.ItemIndex(), 1);
    EXPECT_FALSE(form.Button3.Enabled());
    // Nothing is rolled back: the selected device's name stays stored although the ISO9141 write
    // failed.
    EXPECT_EQ(testreg::GetValue(OwnKey, "TraceAdapter"), testreg::Sz("Zeta Link"));
    EXPECT_FALSE(testreg::ValueExists(OwnKey, "ISO9141"));
}

} // namespace
