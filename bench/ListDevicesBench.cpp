// Times ListPassThruDevices against a bare RegEnumKeyExA loop over the same
// key, for several numbers of installed devices.

#include "passthru/DeviceEntry.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Fills the registry's device list with a known number of empty device keys, then measures how
// long two listers take to go through them. Both listers share one signature and return how many
// devices they found, so the same timer runs either and checks its count. Each list size is
// installed before its runs, outside the measured time, and the key is removed at the end.
// Everything here opens the registry in the 32-bit view, since keys written in one view may not
// show in the other.
constexpr REGSAM View = KEY_WOW64_32KEY;

void Install(int count) {
    HKEY list = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, DeviceListKey, 0, nullptr, 0, KEY_ALL_ACCESS | View,
                    nullptr, &list, nullptr);
    // A null subkey empties the key but keeps it and its handle, so no device of a previous,
    // larger or smaller, list is counted.
    RegDeleteTreeA(list, nullptr);
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "Vendor %05d VCI", i);
        HKEY device = nullptr;
        RegCreateKeyExA(list, name, 0, nullptr, 0, KEY_ALL_ACCESS | View, nullptr, &device,
                        nullptr);
        RegCloseKey(device);
    }
    RegCloseKey(list);
}

size_t BareList() {
    HKEY list = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceListKey, 0, KEY_ALL_ACCESS | View, &list) !=
        ERROR_SUCCESS)
        return 0;
    DWORD count = 0, longest = 0;
    RegQueryInfoKeyA(list, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    char name[256];
    size_t found = 0;
    for (DWORD i = 0; i < count; ++i) {
        // The call overwrites this with the name's length, so it is reset each time: left at 16
        // after "Vendor 00000 VCI", it would have no room for the next name's terminator.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS)
            ++found;
    }
    RegCloseKey(list);
    return found;
}

size_t OurList() {
    std::vector<std::string> devices;
    ListPassThruDevices(devices);
    return devices.size();
}

double TimeMs(size_t (*list)(), int count) {
    const auto start = std::chrono::steady_clock::now();
    if (list() != static_cast<size_t>(count))
        std::printf("warning: listed a different count\n");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main() {
    for (int count : {10, 1000, 10000}) {
        Install(count);
        // Alternating runs, best of each: the least disturbed by the rest of the machine.
        double bare = 1e300, ours = 1e300;
        for (int run = 0; run < 7; ++run) {
            bare = std::min(bare, TimeMs(BareList, count));
            ours = std::min(ours, TimeMs(OurList, count));
        }
        // A ratio of 2.00 means ours took twice as long.
        std::printf("list_devices n=%d ours_ms=%.3f bare_ms=%.3f ratio=%.2f\n", count, ours, bare,
                    ours / bare);
    }
    HKEY software = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | View, &software);
    RegDeleteTreeA(software, "PassThruSupport.04.04");
    RegCloseKey(software);
    return 0;
}
