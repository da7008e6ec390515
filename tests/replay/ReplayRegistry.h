#pragma once

// The values that choose the replay device's recording, as the tests set
// them: the user's under HKCU, the device entry's under HKLM in this
// process's own view (the one a 64-bit application reads is the 64-bit one).
// Every test starts and ends with neither.

#include "support/TestRegistry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace replayreg {

extern const wchar_t* const UserKey;
extern const std::string DeviceKey; // under HKLM

testreg::Value WideText(const std::wstring& text, DWORD type = REG_SZ); // with its zero
testreg::Value Bytes(DWORD type, const std::string& bytes);

void SetUserValue(const std::wstring& name, const testreg::Value& value);
// Nothing when the user has no such value.
std::optional<testreg::Value> UserValue(const std::wstring& name);
bool UserKeyExists();

// testreg in the view this process reads HKLM in, while it lives. Its
// values go through the ANSI functions: here only for keys, never for texts.
class OwnView {
public:
    OwnView();

private:
    std::optional<testreg::In64BitView> view_;
};

// In this process's own view unless told another (KEY_WOW64_32KEY, _64KEY).
void SetDeviceValue(const std::wstring& name, const testreg::Value& value, REGSAM view = 0);

} // namespace replayreg

class ReplayRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean();
};
