#pragma once

// Direct registry access for tests, in the same 32-bit view as the program,
// so that a test can set up and inspect keys without the code under test.

#include <windows.h>

#include <string>
#include <vector>

namespace testreg {

struct Value {
    DWORD type = REG_NONE;
    std::string data; // the raw bytes
    bool operator==(const Value& other) const { return type == other.type && data == other.data; }
};

Value Sz(const std::string& text); // REG_SZ with its terminating zero
Value Dword(DWORD number);         // REG_DWORD, 4 bytes little-endian

void CreateKey(const std::string& path);
void DeleteTree(const std::string& path); // also lifts a restrictive DACL first
bool KeyExists(const std::string& path);
void SetValue(const std::string& path, const std::string& name, const Value& value);
bool ValueExists(const std::string& path, const std::string& name);
Value GetValue(const std::string& path, const std::string& name);
std::vector<std::string> ValueNames(const std::string& path);

// The view every function here uses; In64BitView switches to the one 64-bit
// applications see while it lives.
extern REGSAM View;
class In64BitView {
public:
    In64BitView() { View = KEY_WOW64_64KEY; }
    ~In64BitView() { View = KEY_WOW64_32KEY; }
    In64BitView(const In64BitView&) = delete;
    In64BitView& operator=(const In64BitView&) = delete;
};

// Replaces the key's DACL by one that grants everyone only the given SDDL
// rights (for example "KR" for read).
void RestrictKey(const std::string& path, const std::string& rights);

} // namespace testreg
