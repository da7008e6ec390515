#pragma once

#include <windows.h>

#include <cstdint>

inline std::uint64_t FileTimeValue(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// When a process started, as a FILETIME count, or 0 when it can't be had:
// with its ID, it tells a process from a later one that reuses the ID.
inline std::uint64_t ProcessCreation(HANDLE process) {
    FILETIME created, exited, kernel, user;
    return GetProcessTimes(process, &created, &exited, &kernel, &user) ? FileTimeValue(created) : 0;
}
