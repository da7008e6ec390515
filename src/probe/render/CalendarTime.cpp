#include "probe/render/core/CalendarTime.h"

#include <windows.h>

namespace {

CalendarTime Calendar(const FILETIME& time) {
    SYSTEMTIME s = {};
    FileTimeToSystemTime(&time, &s);
    return {s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond};
}

FILETIME FileTime(std::uint64_t value) {
    return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

} // namespace

CalendarTime UtcCalendar(std::uint64_t fileTime) {
    return Calendar(FileTime(fileTime));
}

CalendarTime LocalCalendar(std::uint64_t fileTime) {
    const FILETIME utc = FileTime(fileTime);
    FILETIME local;
    if (!FileTimeToLocalFileTime(&utc, &local))
        local = utc;
    return Calendar(local);
}
