// The calendar of the native builds: UTC for both, as a machine set to UTC.
#include "probe/render/core/CalendarTime.h"

#include <ctime>

namespace {

CalendarTime Calendar(std::uint64_t fileTime) {
    constexpr std::uint64_t UnixEpoch = 116444736000000000ULL;
    const std::time_t seconds =
        static_cast<std::time_t>((fileTime > UnixEpoch ? fileTime - UnixEpoch : 0) / 10000000);
    std::tm t = {};
    gmtime_r(&seconds, &t);
    return {static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
            static_cast<unsigned>(t.tm_mday),        static_cast<unsigned>(t.tm_hour),
            static_cast<unsigned>(t.tm_min),         static_cast<unsigned>(t.tm_sec)};
}

} // namespace

CalendarTime UtcCalendar(std::uint64_t fileTime) {
    return Calendar(fileTime);
}

CalendarTime LocalCalendar(std::uint64_t fileTime) {
    return Calendar(fileTime);
}
