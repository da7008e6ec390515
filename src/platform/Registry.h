#pragma once

#include "platform/RegKey.h"

#include <string>
#include <vector>

// Registry accessor: one current key, opened by path from the root key.
// Every key is asked for with full access in the 32-bit view, the one a
// 32-bit process sees, so the 64-bit build touches the same keys; or, where
// asked for, in the 64-bit view (KEY_WOW64_64KEY).
class TRegistry {
public:
    explicit TRegistry(HKEY root = HKEY_LOCAL_MACHINE, REGSAM view = KEY_WOW64_32KEY)
        : root_(root), view_(view) {}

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

    REGSAM Access() const { return KEY_ALL_ACCESS | view_; }

    HKEY root_;
    REGSAM view_;
    RegKey current_;
};
