#pragma once

#include <cstdint>

// A moment as a calendar and a clock show it.
struct CalendarTime {
    unsigned year, month, day, hour, minute, second;
};

// A UTC file time (100 ns units since 1601) on the calendar, in UTC and in
// the local time zone. The platform provides them: the system's time zone
// on Windows.
CalendarTime UtcCalendar(std::uint64_t fileTime);
CalendarTime LocalCalendar(std::uint64_t fileTime);
