#pragma once

#include <cstdint>
#include <string>

// A moment as a calendar and a clock show it.
struct CalendarTime {
    unsigned year, month, day, hour, minute, second;
};

// A UTC file time (100 ns units since 1601) on the calendar, in UTC and in
// the local time zone. The platform provides them: the system's time zone
// on Windows.
CalendarTime UtcCalendar(std::uint64_t fileTime);
CalendarTime LocalCalendar(std::uint64_t fileTime);

// "UTC+05:30", "UTC-09:30": how far local time is from UTC, from the same
// moment on both calendars.
std::string UtcOffsetText(const CalendarTime& local, const CalendarTime& utc);
