#pragma once

#include <windows.h>

// The advapi32 functions the registry accessor calls. They go through this
// table so that a test can make the registry refuse a single call.
struct RegistryApi {
    decltype(&::RegOpenKeyExA) OpenKeyEx;
    decltype(&::RegCreateKeyExA) CreateKeyEx;
    decltype(&::RegQueryInfoKeyA) QueryInfoKey;
    decltype(&::RegEnumKeyExA) EnumKeyEx;
    decltype(&::RegQueryValueExA) QueryValueEx;
    decltype(&::RegSetValueExA) SetValueEx;
    decltype(&::RegDeleteKeyExA) DeleteKeyEx;
    decltype(&::RegCloseKey) CloseKey;
};

extern RegistryApi Advapi;
