#include "platform/Registry.h"

#include "platform/Exceptions.h"

namespace {

struct SubkeyInfo {
    DWORD count = 0;
    DWORD longestName = 0;
};

bool QuerySubkeyInfo(HKEY key, SubkeyInfo& info) {
    return Advapi.QueryInfoKey(key, nullptr, nullptr, nullptr, &info.count, &info.longestName,
                               nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr) == ERROR_SUCCESS;
}

// Calls visit for each subkey name the key still holds, skipping any index
// that another program's change made fail; never more than count calls.
template <typename Visit> void ForEachSubkey(HKEY key, bool highestFirst, Visit visit) {
    SubkeyInfo info;
    if (!QuerySubkeyInfo(key, info))
        return;
    std::string name(info.longestName + 1, '\0');
    for (DWORD n = 0; n < info.count; ++n) {
        const DWORD index = highestFirst ? info.count - 1 - n : n;
        DWORD length = static_cast<DWORD>(name.size());
        if (Advapi.EnumKeyEx(key, index, name.data(), &length, nullptr, nullptr, nullptr,
                             nullptr) == ERROR_SUCCESS)
            visit(name.substr(0, length));
    }
}

void DeleteSubkeys(HKEY key, REGSAM view) {
    ForEachSubkey(key, true, [key, view](const std::string& name) {
        RegKey child;
        if (Advapi.OpenKeyEx(key, name.c_str(), 0, KEY_ALL_ACCESS | view, child.put()) ==
            ERROR_SUCCESS)
            DeleteSubkeys(child.get(), view);
        child.reset();
        Advapi.DeleteKeyEx(key, name.c_str(), view, 0);
    });
}

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

} // namespace

bool TRegistry::OpenKey(const std::string& path, bool canCreate) {
    CloseKey();
    const LONG result =
        canCreate ? Advapi.CreateKeyEx(root_, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       Access(), nullptr, current_.put(), nullptr)
                  : Advapi.OpenKeyEx(root_, path.c_str(), 0, Access(), current_.put());
    if (result != ERROR_SUCCESS)
        current_.reset();
    return result == ERROR_SUCCESS;
}

void TRegistry::GetKeyNames(std::vector<std::string>& names) const {
    names.clear();
    ForEachSubkey(current_.get(), false,
                  [&names](const std::string& name) { names.push_back(name); });
}

std::string TRegistry::ReadString(const std::string& name) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (Advapi.QueryValueEx(current_.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return {};
    if (!IsText(type))
        throw ERegistryException("Invalid data type for '" + name + "'");
    // One spare zero byte ends the text even when the stored data has none.
    std::string data(size + 1, '\0');
    // Another program may change the value between the two reads; what the
    // second read finds must still be text.
    if (Advapi.QueryValueEx(current_.get(), name.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
        !IsText(type))
        throw ERegistryException("Failed to get data for '" + name + "'");
    return data.c_str();
}

void TRegistry::WriteString(const std::string& name, const std::string& value) const {
    WriteValue(name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void TRegistry::WriteInteger(const std::string& name, DWORD value) const {
    WriteValue(name, REG_DWORD, &value, sizeof value);
}

void TRegistry::WriteValue(const std::string& name, DWORD type, const void* data,
                           DWORD size) const {
    if (Advapi.SetValueEx(current_.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data),
                          size) != ERROR_SUCCESS)
        throw ERegistryException("Failed to set data for '" + name + "'");
}

bool TRegistry::DeleteKey(const std::string& path) const {
    RegKey key;
    if (Advapi.OpenKeyEx(root_, path.c_str(), 0, Access(), key.put()) == ERROR_SUCCESS)
        DeleteSubkeys(key.get(), view_);
    key.reset();
    return Advapi.DeleteKeyEx(root_, path.c_str(), view_, 0) == ERROR_SUCCESS;
}
