#include "ReplayRegistry.h"

#include "platform/RegKey.h"
#include "platform/WidePath.h"

#include <stdexcept>

namespace replayreg {

const wchar_t* const UserKey = L"Software\\ORVELD\\BUSPEEK_PROBE";
const std::string DeviceKey =
    "SOFTWARE\\PassThruSupport.04.04\\ORVELD Software - BUSPEEK_PROBE Replay";

namespace {

void SetValue(HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name,
              const testreg::Value& value) {
    RegKey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(key.get(), name.c_str(), 0, value.type,
                       reinterpret_cast<const BYTE*>(value.data.data()),
                       static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
        throw std::runtime_error("cannot set a value of the replay device's");
}

} // namespace

testreg::Value WideText(const std::wstring& text, DWORD type) {
    return {type, std::string(reinterpret_cast<const char*>(text.c_str()),
                              (text.size() + 1) * sizeof(wchar_t))};
}

testreg::Value Bytes(DWORD type, const std::string& bytes) {
    return {type, bytes};
}

void SetUserValue(const std::wstring& name, const testreg::Value& value) {
    SetValue(HKEY_CURRENT_USER, UserKey, 0, name, value);
}

std::optional<testreg::Value> UserValue(const std::wstring& name) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, UserKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    testreg::Value value;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type,
                         reinterpret_cast<BYTE*>(value.data.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    return value;
}

bool UserKeyExists() {
    RegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, UserKey, 0, KEY_QUERY_VALUE, key.put()) ==
           ERROR_SUCCESS;
}

OwnView::OwnView() {
    if (sizeof(void*) == 8)
        view_.emplace();
}

void SetDeviceValue(const std::wstring& name, const testreg::Value& value, REGSAM view) {
    SetValue(HKEY_LOCAL_MACHINE, WidePath(DeviceKey), view, name, value);
}

} // namespace replayreg

void ReplayRegistryTest::Clean() {
    RegDeleteTreeW(HKEY_CURRENT_USER, replayreg::UserKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, replayreg::UserKey);
    testreg::DeleteTree(replayreg::DeviceKey);
    testreg::In64BitView view;
    testreg::DeleteTree(replayreg::DeviceKey);
}
