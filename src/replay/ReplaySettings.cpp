#include "replay/ReplaySettings.h"

#include "platform/RegKey.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

const wchar_t* const UserKey = L"Software\\ORVELD\\BUSPEEK_PROBE";
// The device's own entry, in the view of the process that reads it: a
// 64-bit application reads the entry the x64 package wrote for it.
const wchar_t* const DeviceKey =
    L"SOFTWARE\\PassThruSupport.04.04\\ORVELD Software - BUSPEEK_PROBE Replay";
const wchar_t* const TraceValue = L"ReplayTrace";
const wchar_t* const TimingValue = L"ReplayTiming";

// The longest path Windows opens; anything longer is not a path.
constexpr std::size_t LongestPath = 32767;

RegKey OpenForReading(HKEY root, const wchar_t* path) {
    RegKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        key.reset();
    return key;
}

// One read into room for the longest path and its zero: a value that
// another program changes meanwhile can't be taken half old, half new.
std::optional<std::wstring> ReadTrace(HKEY key) {
    if (!key)
        return std::nullopt;
    std::vector<wchar_t> text(LongestPath + 1);
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, TraceValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // Stored data need not end in a zero, nor hold whole characters.
    const auto end = text.begin() + std::min<std::size_t>(size / sizeof(wchar_t), text.size());
    std::wstring trace(text.begin(), std::find(text.begin(), end, L'\0'));
    if (trace.empty() || trace.size() > LongestPath)
        return std::nullopt;
    return trace;
}

std::optional<bool> ReadAsRecorded(HKEY key) {
    if (!key)
        return std::nullopt;
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, TimingValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value || value > 1)
        return std::nullopt;
    return value == 1;
}

} // namespace

ReplaySettings ReadReplaySettings() {
    struct Place {
        RegKey key;
        ChosenBy by;
    };
    // Each value from the first place that has it.
    const Place places[] = {
        {OpenForReading(HKEY_CURRENT_USER, UserKey), ChosenBy::User},
        {OpenForReading(HKEY_LOCAL_MACHINE, DeviceKey), ChosenBy::Device},
    };
    ReplaySettings settings;
    bool timingFound = false;
    for (const Place& place : places) {
        if (settings.traceChosenBy == ChosenBy::Nobody)
            if (std::optional<std::wstring> trace = ReadTrace(place.key.get())) {
                settings.trace = std::move(*trace);
                settings.traceChosenBy = place.by;
            }
        if (!timingFound)
            if (const std::optional<bool> asRecorded = ReadAsRecorded(place.key.get())) {
                settings.asRecorded = *asRecorded;
                timingFound = true;
            }
    }
    return settings;
}

bool WriteReplayTrace(const std::wstring& path) {
    if (path.empty() || path.size() > LongestPath || path.find(L'\0') != std::wstring::npos)
        return false;
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, UserKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), TraceValue, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(path.c_str()),
                          static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}
