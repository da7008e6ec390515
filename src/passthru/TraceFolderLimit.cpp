#include "passthru/TraceFolderLimit.h"

#include "passthru/DeviceEntry.h"
#include "platform/RegKey.h"

std::optional<std::uint32_t> ReadTraceFolderLimitMB() {
    RegKey key;
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    if (Advapi.OpenKeyEx(HKEY_LOCAL_MACHINE, OwnKeyPath, 0, KEY_READ | KEY_WOW64_32KEY,
                         key.put()) != ERROR_SUCCESS ||
        Advapi.QueryValueEx(key.get(), "TraceFolderLimitMB", nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}
