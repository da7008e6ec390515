#pragma once

#include "platform/RegKey.h"

#include <string>
#include <vector>

// Registry accessor: one current key, opened by path from the root key.
// Every key is asked for with full access in the 32-bit view, the one a
// 32-bit process sees, so the 64-bit build touches the same keys.
class TRegistry {
public:
    static constexpr REGSAM Access = KEY_ALL_ACCESS | KEY_WOW64_32KEY;

    explicit TRegistry(HKEY root = HKEY_LOCAL_MACHINE) : root_(root) {}

    // False when the key is missing (and not to be created) or access is denied.
    bool OpenKey(const std::string& path, bool canCreate);
    void CloseKey() { current_.reset(); }

    // Replaces names with the current key's subkey names, in enumeration order.
    void GetKeyNames(std::vector<std::string>& names) const;

    // A missing or empty value reads as the empty text.
    std::string ReadString(const std::string& name) const;
    void WriteString(const std::string& name, const std::string& value) const;
    void WriteInteger(const std::string& name, DWORD value) const;

    // Deletes the key at path with everything below it.
    bool DeleteKey(const std::string& path) const;

private:
    void WriteValue(const std::string& name, DWORD type, const void* data, DWORD size) const;

    HKEY root_;
    RegKey current_;
};
