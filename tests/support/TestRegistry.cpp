#include "TestRegistry.h"

#include <sddl.h>

#include <stdexcept>

namespace testreg {

REGSAM View = KEY_WOW64_32KEY;

namespace {

void Check(LONG result, const char* what, const std::string& path) {
    if (result != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed for " + path + ": " +
                                 std::to_string(result));
}

struct Key {
    HKEY key = nullptr;
    ~Key() {
        if (key)
            RegCloseKey(key);
    }
};

void SetDacl(const std::string& path, const std::string& sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        throw std::runtime_error("bad SDDL " + sddl);
    Key key;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC | View, &key.key);
    if (result == ERROR_SUCCESS)
        result = RegSetKeySecurity(key.key, DACL_SECURITY_INFORMATION, sd);
    LocalFree(sd);
    Check(result, "RegSetKeySecurity", path);
}

} // namespace

Value Sz(const std::string& text) {
    return {REG_SZ, std::string(text.c_str(), text.size() + 1)};
}

Value Dword(DWORD number) {
    return {REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof number)};
}

void CreateKey(const std::string& path) {
    Key key;
    Check(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | View,
                          nullptr, &key.key, nullptr),
          "RegCreateKeyExA", path);
}

void DeleteTree(const std::string& path) {
    if (!KeyExists(path))
        return;
    SetDacl(path, "D:P(A;OICI;KA;;;WD)");
    Key key;
    Check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | View, &key.key),
          "RegOpenKeyExA", path);
    Check(RegDeleteTreeA(key.key, nullptr), "RegDeleteTreeA", path);
    Check(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), View, 0), "RegDeleteKeyExA", path);
}

bool KeyExists(const std::string& path) {
    Key key;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | View, &key.key) ==
           ERROR_SUCCESS;
}

void SetValue(const std::string& path, const std::string& name, const Value& value) {
    Key key;
    Check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | View, &key.key),
          "RegOpenKeyExA", path);
    Check(RegSetValueExA(key.key, name.c_str(), 0, value.type,
                         reinterpret_cast<const BYTE*>(value.data.data()),
                         static_cast<DWORD>(value.data.size())),
          "RegSetValueExA", name);
}

bool ValueExists(const std::string& path, const std::string& name) {
    Key key;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | View, &key.key) ==
               ERROR_SUCCESS &&
           RegQueryValueExA(key.key, name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
}

Value GetValue(const std::string& path, const std::string& name) {
    Key key;
    Check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | View, &key.key),
          "RegOpenKeyExA", path);
    DWORD size = 0;
    Value value;
    Check(RegQueryValueExA(key.key, name.c_str(), nullptr, &value.type, nullptr, &size),
          "RegQueryValueExA", name);
    value.data.resize(size);
    Check(RegQueryValueExA(key.key, name.c_str(), nullptr, &value.type,
                           reinterpret_cast<BYTE*>(value.data.data()), &size),
          "RegQueryValueExA", name);
    value.data.resize(size);
    return value;
}

std::vector<std::string> ValueNames(const std::string& path) {
    Key key;
    Check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | View, &key.key),
          "RegOpenKeyExA", path);
    std::vector<std::string> names;
    char name[256];
    DWORD length = sizeof name;
    for (DWORD i = 0; RegEnumValueA(key.key, i, name, &length, nullptr, nullptr, nullptr,
                                    nullptr) == ERROR_SUCCESS;
         ++i, length = sizeof name)
        names.emplace_back(name, length);
    return names;
}

void RestrictKey(const std::string& path, const std::string& rights) {
    // WRITE_DAC stays granted so that DeleteTree can lift the restriction again.
    SetDacl(path, "D:P(A;;" + rights + "WD;;;WD)");
}

} // namespace testreg
