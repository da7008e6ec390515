/*
 * Checks how a date and time become text under given locale settings, and how those settings are
 * read from Windows. The formatting tests are tables: each row is turned into a FormatSettings,
 * passed to FormatDateTime with its value, and compared with the whole expected text. They take
 * nothing from the machine's locale, so their results are fixed. The reading tests depend on the
 * system instead, and so compare exact values only where the locale is named.
 */
#include "libinfo/DateFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// English names, so that the cases read easily; the formatting never looks
// at what the names say.
FormatSettings EnglishSettings() {
    FormatSettings s;
    s.amString = "AM";
    s.pmString = "PM";
    s.shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.longMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    // Day lists start with Monday, as Windows numbers its day names, so Friday is at index 4 and
    // Sunday at index 6.
    s.shortDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    s.longDayNames = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    return s;
}

// Folds the three clock flags into one value per table row. H12Before has no leading zero, so a
// marker in front together with a padded hour isn't covered.
enum class Clock { H24, H24Zero, H12, H12Zero, H12Before };

// Adds a row's pattern, separators and clock to the English names.
FormatSettings Settings(const char* pattern, const char* dateSep, const char* timeSep,
                        Clock clock) {
    FormatSettings s = EnglishSettings();
    s.shortDatePattern = pattern;
    s.dateSeparator = dateSep;
    s.timeSeparator = timeSep;
    // H24Zero, for example, gives clock24 and hourLeadingZero true and markerBeforeTime false; H12
    // leaves all three false.
    s.clock24 = clock == Clock::H24 || clock == Clock::H24Zero;
    s.hourLeadingZero = clock == Clock::H24Zero || clock == Clock::H12Zero;
    s.markerBeforeTime = clock == Clock::H12Before;
    return s;
}

// The tables fill this by position, so the order of the fields must match the rows.
struct FormatCase {
    const char* pattern;
    const char* dateSep;
    const char* timeSep;
    Clock clock;
    DateTime value;
    const char* expected;
};

// The rows share one assertion, so the message prints the pattern and date to show which row
// failed.
void ExpectFormats(const FormatCase& c) {
    EXPECT_EQ(FormatDateTime(Settings(c.pattern, c.dateSep, c.timeSep, c.clock), c.value),
              c.expected)
        << "pattern " << c.pattern << ", " << c.value.year << '-' << c.value.month << '-'
        << c.value.day << ' ' << c.value.hour << ':' << c.value.minute << ':' << c.value.second;
}

// The leading-zero flag affects the hour only; minutes and seconds have two digits under every
// clock. On a 12-hour clock hour 0 shows as 12 AM, 12 stays 12 PM, and 14 becomes 2 PM.
TEST(FormatDateTimeTest, LongTimeFollowsClockAndLeadingZero) {
    // The rows at 0:00:02 and 00:01:00 show that the time is kept as soon as one part of it isn't
    // zero.
    const FormatCase cases[] = {
        {"dd.MM.yyyy", ".", ":", Clock::H24Zero, {2021, 3, 5, 9, 5, 7}, "05.03.2021 09:05:07"},
        {"dd.MM.yyyy", ".", ":", Clock::H24, {2021, 3, 5, 9, 5, 7}, "05.03.2021 9:05:07"},
        {"dd.MM.yyyy", ".", ":", Clock::H24, {2021, 3, 5, 0, 0, 2}, "05.03.2021 0:00:02"},
        {"dd.MM.yyyy", ".", ":", Clock::H24Zero, {2021, 3, 5, 0, 1, 0}, "05.03.2021 00:01:00"},
        {"dd.MM.yyyy", ".", ":", Clock::H24, {2021, 3, 5, 23, 59, 58}, "05.03.2021 23:59:58"},
        {"d.M.yyyy", ".", ".", Clock::H24, {2021, 3, 5, 14, 30, 0}, "5.3.2021 14.30.00"},
        {"M/d/yyyy", "/", ":", Clock::H12, {2021, 3, 5, 9, 5, 7}, "3/5/2021 9:05:07 AM"},
        {"M/d/yyyy", "/", ":", Clock::H12Zero, {2021, 3, 5, 9, 5, 7}, "3/5/2021 09:05:07 AM"},
        {"M/d/yyyy", "/", ":", Clock::H12, {2021, 3, 5, 14, 30, 0}, "3/5/2021 2:30:00 PM"},
        {"M/d/yyyy", "/", ":", Clock::H12, {2021, 3, 5, 0, 30, 0}, "3/5/2021 12:30:00 AM"},
        {"M/d/yyyy", "/", ":", Clock::H12, {2021, 3, 5, 11, 59, 58}, "3/5/2021 11:59:58 AM"},
        {"M/d/yyyy", "/", ":", Clock::H12, {2021, 3, 5, 12, 0, 2}, "3/5/2021 12:00:02 PM"},
        {"M/d/yyyy", "/", ":", Clock::H12, {2021, 3, 5, 23, 59, 58}, "3/5/2021 11:59:58 PM"},
        {"yyyy/M/d", "/", ":", Clock::H12Before, {2021, 3, 5, 0, 30, 0}, "2021/3/5 AM 12:30:00"},
        {"yyyy/M/d", "/", ":", Clock::H12Before, {2021, 3, 5, 12, 0, 2}, "2021/3/5 PM 12:00:02"},
        {"yyyy/M/d", "/", ":", Clock::H12Before, {2021, 3, 5, 21, 5, 7}, "2021/3/5 PM 9:05:07"},
    };
    for (const FormatCase& c : cases)
        ExpectFormats(c);
}

// At exactly 00:00:00 the time is left out along with its space and AM/PM marker, whichever clock
// is set.
TEST(FormatDateTimeTest, MidnightShowsTheDateAlone) {
    const FormatCase cases[] = {
        {"dd.MM.yyyy", ".", ":", Clock::H24Zero, {2021, 3, 5, 0, 0, 0}, "05.03.2021"},
        {"M/d/yyyy", "/", ":", Clock::H12, {2021, 3, 5, 0, 0, 0}, "3/5/2021"},
        {"yyyy/M/d", "/", ":", Clock::H12Before, {2021, 3, 5, 0, 0, 0}, "2021/3/5"},
    };
    for (const FormatCase& c : cases)
        ExpectFormats(c);
}

TEST(FormatDateTimeTest, ShortDatePatterns) {
    // Both dates are at midnight, so no time follows and the expected text comes from the pattern
    // alone.
    const DateTime friday = {2021, 3, 5, 0, 0, 0};
    const DateTime late = {2107, 12, 31, 0, 0, 0};
    // A slash becomes the date separator, while dots and dashes are copied: "d/M/y" with "-" gives
    // 5-3-05, but "dd.MM.yyyy" keeps its dots. One or two y give two digits, three or more the
    // full year. Three M or d give the short name, more the long one. Quoted text is literal, a
    // doubled quote gives one quote inside or outside quotes, and an unclosed quote runs to the
    // end. The letters gg vanish; m, D, Y and h are copied, since case matters.
    const FormatCase cases[] = {
        {"M/d/yyyy", "/", ":", Clock::H24, late, "12/31/2107"},
        {"dd.MM.yyyy", "/", ":", Clock::H24, friday, "05.03.2021"},
        {"yyyy-MM-dd", "/", ":", Clock::H24, friday, "2021-03-05"},
        {"dd/MM/yy", ".", ":", Clock::H24, friday, "05.03.21"},
        {"d/M/y", "-", ":", Clock::H24, {2005, 3, 5, 0, 0, 0}, "5-3-05"},
        {"dd/MM/yyy", ". ", ":", Clock::H24, friday, "05. 03. 2021"},
        {"yyyyy", "/", ":", Clock::H24, friday, "2021"},
        {"d MMM yyyy", "/", ":", Clock::H24, friday, "5 Mar 2021"},
        {"dddd, MMMM d, yyyy", "/", ":", Clock::H24, friday, "Friday, March 5, 2021"},
        {"ddd dd/MMMMM", "/", ":", Clock::H24, late, "Sat 31/December"},
        {"d 'de' MMMM 'de' yyyy", "/", ":", Clock::H24, friday, "5 de March de 2021"},
        {"'d/M/y' d", "/", ":", Clock::H24, friday, "d/M/y 5"},
        {"'it''s' d''M", "/", ":", Clock::H24, friday, "it's 5'3"},
        {"d 'open", "/", ":", Clock::H24, friday, "5 open"},
        {"gg yyyy", "/", ":", Clock::H24, friday, " 2021"},
        {"m/D/Y h", "/", ":", Clock::H24, friday, "m/D/Y h"},
    };
    for (const FormatCase& c : cases)
        ExpectFormats(c);
}

// The weekday must be worked out from the date, as DateTime rows carry none. 2100 isn't a leap
// year, so March 1 directly follows February 28; counting a February 29 there would give Tuesday
// instead of Monday.
TEST(FormatDateTimeTest, DayNamesFollowTheCalendar) {
    const std::pair<DateTime, const char*> cases[] = {
        {{1980, 1, 1, 0, 0, 0}, "Tuesday"}, {{2000, 1, 1, 0, 0, 0}, "Saturday"},
        {{2021, 3, 7, 0, 0, 0}, "Sunday"},  {{2024, 2, 29, 0, 0, 0}, "Thursday"},
        {{2100, 3, 1, 0, 0, 0}, "Monday"},  {{2107, 12, 31, 0, 0, 0}, "Saturday"},
    };
    // With dddd alone and a midnight value, the output is just the day's name.
    const FormatSettings settings = Settings("dddd", "/", ":", Clock::H24);
    for (const auto& [date, expected] : cases)
        EXPECT_EQ(FormatDateTime(settings, date), expected)
            << date.year << '-' << date.month << '-' << date.day;
}

// US English is the tests' user's locale, so their own date and time
// settings (support/TestLocale.reg) come first; the rest is Wine's US English
// data, which matches Windows' for these fields.
TEST(ReadFormatSettingsTest, ReadsUsEnglishWithTheUsersSettings) {
    const FormatSettings s = ReadFormatSettings(MAKELCID(0x0409, SORT_DEFAULT));
    EXPECT_EQ(s.shortDatePattern, "yyyy-MM-dd");
    EXPECT_EQ(s.dateSeparator, "-");
    EXPECT_EQ(s.timeSeparator, ":");
    EXPECT_TRUE(s.clock24);
    EXPECT_TRUE(s.hourLeadingZero);
    EXPECT_FALSE(s.markerBeforeTime);
    EXPECT_EQ(s.amString, "AM");
    EXPECT_EQ(s.pmString, "PM");
    // Checking one end of each list fixes its order: a week read from Sunday would fail on "Mon".
    EXPECT_EQ(s.shortMonthNames.front(), "Jan");
    EXPECT_EQ(s.longMonthNames.back(), "December");
    EXPECT_EQ(s.shortDayNames.front(), "Mon");
    EXPECT_EQ(s.longDayNames.back(), "Sunday");
}

// Locales that aren't the user's, so their own data counts: each turns on a
// different flag. Wine's date patterns differ from Windows', so only the
// flags are compared.
TEST(ReadFormatSettingsTest, ReadsFlagsThatAreOn) {
    // Between them the rows set each flag both on and off, so a flag stuck at one value fails
    // somewhere.
    const struct {
        LANGID language;
        bool clock24;
        bool hourLeadingZero;
        bool markerBeforeTime;
    } cases[] = {
        {0x0407, true, true, false},  // German: HH:mm:ss
        {0x040B, true, false, false}, // Finnish: H.mm.ss
        {0x0412, false, false, true}, // Korean: tt h:mm:ss
    };
    for (const auto& c : cases) {
        const FormatSettings s = ReadFormatSettings(MAKELCID(c.language, SORT_DEFAULT));
        // The language is printed in decimal on failure, so 0x0407 appears as 1031.
        EXPECT_EQ(s.clock24, c.clock24) << c.language;
        EXPECT_EQ(s.hourLeadingZero, c.hourLeadingZero) << c.language;
        EXPECT_EQ(s.markerBeforeTime, c.markerBeforeTime) << c.language;
    }
}

// Whatever locale the process runs in, every field must have been read.
TEST(ReadFormatSettingsTest, ReadsTheThreadLocale) {
    // The locale isn't known here, so the checks ask only for what holds in any locale.
    const FormatSettings& s = LocaleFormatSettings();
    // One of the three letters is enough, since their order and number vary by locale.
    EXPECT_NE(s.shortDatePattern.find_first_of("dMy"), std::string::npos) << s.shortDatePattern;
    EXPECT_FALSE(s.dateSeparator.empty());
    EXPECT_FALSE(s.timeSeparator.empty());
    // Locales with a 24-hour clock may define no AM and PM texts, so empty ones are accepted
    // there.
    if (!s.clock24) {
        EXPECT_FALSE(s.amString.empty());
        EXPECT_FALSE(s.pmString.empty());
    }
    for (const std::string& name : s.shortMonthNames)
        EXPECT_FALSE(name.empty());
    for (const std::string& name : s.longMonthNames)
        EXPECT_FALSE(name.empty());
    for (const std::string& name : s.shortDayNames)
        EXPECT_FALSE(name.empty());
    for (const std::string& name : s.longDayNames)
        EXPECT_FALSE(name.empty());
    // Catches a list filled with one name repeated, which the checks for empty names would let
    // through.
    EXPECT_NE(s.longMonthNames.front(), s.longMonthNames.back());
}

} // namespace
