#pragma once

#include <windows.h>

#include <cstdint>

// The performance counter now: the clock of every record.
inline std::int64_t PerformanceTicks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}
