#pragma once

#include <windows.h>

#include <array>
#include <string>

// A calendar date and a time of day, already known to be valid.
struct DateTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// What the user's locale says about writing a date and a time.
struct FormatSettings {
    std::string shortDatePattern;  // LOCALE_SSHORTDATE
    std::string dateSeparator;     // LOCALE_SDATE, stands for '/' in the pattern
    std::string timeSeparator;     // LOCALE_STIME
    bool clock24 = true;           // LOCALE_ITIME
    bool hourLeadingZero = true;   // LOCALE_ITLZERO
    std::string amString;          // LOCALE_S1159
    std::string pmString;          // LOCALE_S2359
    bool markerBeforeTime = false; // LOCALE_ITIMEMARKPOSN

    // Months from January; days from Monday, as the locale numbers them.
    std::array<std::string, 12> shortMonthNames;
    std::array<std::string, 12> longMonthNames;
    std::array<std::string, 7> shortDayNames;
    std::array<std::string, 7> longDayNames;
};

FormatSettings ReadFormatSettings(LCID locale);

// The thread's locale settings, read once as the program starts.
const FormatSettings& LocaleFormatSettings();

// The short date, then a blank and the long time unless the time is midnight.
std::string FormatDateTime(const FormatSettings& settings, const DateTime& value);
