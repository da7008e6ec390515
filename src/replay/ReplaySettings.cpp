#include "replay/ReplaySettings.h"

#include <windows.h>

// Interim: the user's values only.
ReplaySettings ReadReplaySettings() {
    ReplaySettings settings;
    wchar_t path[32768];
    DWORD size = sizeof path;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE", L"ReplayTrace",
                     RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS)
        settings.trace = path;
    DWORD timing = 1;
    size = sizeof timing;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE", L"ReplayTiming",
                     RRF_RT_REG_DWORD, nullptr, &timing, &size) == ERROR_SUCCESS)
        settings.asRecorded = timing != 0;
    return settings;
}

bool WriteReplayTrace(const std::wstring& path) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE", L"ReplayTrace",
                           REG_SZ, path.c_str(),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}
