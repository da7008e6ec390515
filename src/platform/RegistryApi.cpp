#include "platform/RegistryApi.h"

RegistryApi Advapi = {
    ::RegOpenKeyExA,    ::RegCreateKeyExA, ::RegQueryInfoKeyA, ::RegEnumKeyExA,
    ::RegQueryValueExA, ::RegSetValueExA,  ::RegDeleteKeyExA,  ::RegCloseKey,
};
