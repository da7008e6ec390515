#include "libinfo/DateFormat.h"

namespace {

std::string Digits(int value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// Monday is 0, as the locale's day names are ordered.
int DayOfWeek(const DateTime& date) {
    static const int monthOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int year = date.month < 3 ? date.year - 1 : date.year;
    const int fromSunday =
        (year + year / 4 - year / 100 + year / 400 + monthOffset[date.month - 1] + date.day) % 7;
    return (fromSunday + 6) % 7;
}

std::string DayField(const FormatSettings& settings, const DateTime& date, std::size_t count) {
    if (count <= 2)
        return Digits(date.day, count);
    const std::size_t weekday = DayOfWeek(date);
    return count == 3 ? settings.shortDayNames[weekday] : settings.longDayNames[weekday];
}

std::string MonthField(const FormatSettings& settings, const DateTime& date, std::size_t count) {
    if (count <= 2)
        return Digits(date.month, count);
    const std::size_t index = date.month - 1;
    return count == 3 ? settings.shortMonthNames[index] : settings.longMonthNames[index];
}

std::string YearField(const DateTime& date, std::size_t count) {
    return count <= 2 ? Digits(date.year % 100, 2) : Digits(date.year, 4);
}

// The era ('g') has no text in the Gregorian calendar.
std::string Field(const FormatSettings& settings, const DateTime& date, char letter,
                  std::size_t count) {
    switch (letter) {
    case 'd':
        return DayField(settings, date, count);
    case 'M':
        return MonthField(settings, date, count);
    case 'y':
        return YearField(date, count);
    default:
        return {};
    }
}

bool IsField(char c) {
    return c == 'd' || c == 'M' || c == 'y' || c == 'g';
}

std::size_t RunLength(const std::string& pattern, std::size_t start) {
    std::size_t end = start;
    while (end < pattern.size() && pattern[end] == pattern[start])
        ++end;
    return end - start;
}

// Copies quoted text that starts after its opening quote, where '' is a quote,
// and returns the position after the closing quote. An unclosed quote runs to
// the end of the pattern.
std::size_t AppendQuoted(const std::string& pattern, std::size_t start, std::string& out) {
    std::size_t i = start;
    while (i < pattern.size()) {
        if (pattern[i] != '\'') {
            out += pattern[i++];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            out += '\'';
            i += 2;
        } else {
            return i + 1;
        }
    }
    return i;
}

// Returns the position after the element of the pattern that starts at i.
std::size_t AppendElement(const FormatSettings& settings, const DateTime& date, std::size_t i,
                          std::string& out) {
    const std::string& pattern = settings.shortDatePattern;
    const char c = pattern[i];
    if (c == '\'' && i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        return i + 2;
    }
    if (c == '\'')
        return AppendQuoted(pattern, i + 1, out);
    if (c == '/') {
        out += settings.dateSeparator;
        return i + 1;
    }
    if (!IsField(c)) {
        out += c;
        return i + 1;
    }
    const std::size_t count = RunLength(pattern, i);
    out += Field(settings, date, c, count);
    return i + count;
}

std::string FormatShortDate(const FormatSettings& settings, const DateTime& date) {
    std::string out;
    for (std::size_t i = 0; i < settings.shortDatePattern.size();)
        i = AppendElement(settings, date, i, out);
    return out;
}

std::string FormatLongTime(const FormatSettings& settings, const DateTime& time) {
    int hour = time.hour;
    if (!settings.clock24)
        hour = hour % 12 == 0 ? 12 : hour % 12;
    const std::string clock = Digits(hour, settings.hourLeadingZero ? 2 : 1) +
                              settings.timeSeparator + Digits(time.minute, 2) +
                              settings.timeSeparator + Digits(time.second, 2);
    if (settings.clock24)
        return clock;
    const std::string& marker = time.hour < 12 ? settings.amString : settings.pmString;
    return settings.markerBeforeTime ? marker + ' ' + clock : clock + ' ' + marker;
}

} // namespace

std::string FormatDateTime(const FormatSettings& settings, const DateTime& value) {
    std::string text = FormatShortDate(settings, value);
    if (value.hour != 0 || value.minute != 0 || value.second != 0)
        text += ' ' + FormatLongTime(settings, value);
    return text;
}
