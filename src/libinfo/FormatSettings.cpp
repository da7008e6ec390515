#include "libinfo/DateFormat.h"

#include <cstdlib>

namespace {

std::string LocaleText(LCID locale, LCTYPE type) {
    const int size = GetLocaleInfoA(locale, type, nullptr, 0);
    if (size <= 0)
        return {};
    std::string text(size, '\0');
    const int written = GetLocaleInfoA(locale, type, text.data(), size);
    text.resize(written > 0 ? written - 1 : 0); // without the terminating zero
    return text;
}

// The locale's numeric settings are texts of digits; "0" means off.
bool LocaleFlag(LCID locale, LCTYPE type) {
    return std::atoi(LocaleText(locale, type).c_str()) != 0;
}

// The name constants of one kind are numbered consecutively.
template <std::size_t N> std::array<std::string, N> LocaleNames(LCID locale, LCTYPE first) {
    std::array<std::string, N> names;
    for (std::size_t i = 0; i < N; ++i)
        names[i] = LocaleText(locale, first + static_cast<LCTYPE>(i));
    return names;
}

} // namespace

FormatSettings ReadFormatSettings(LCID locale) {
    FormatSettings settings;
    settings.shortDatePattern = LocaleText(locale, LOCALE_SSHORTDATE);
    settings.dateSeparator = LocaleText(locale, LOCALE_SDATE);
    settings.timeSeparator = LocaleText(locale, LOCALE_STIME);
    settings.clock24 = LocaleFlag(locale, LOCALE_ITIME);
    settings.hourLeadingZero = LocaleFlag(locale, LOCALE_ITLZERO);
    settings.amString = LocaleText(locale, LOCALE_S1159);
    settings.pmString = LocaleText(locale, LOCALE_S2359);
    settings.markerBeforeTime = LocaleFlag(locale, LOCALE_ITIMEMARKPOSN);
    settings.shortMonthNames = LocaleNames<12>(locale, LOCALE_SABBREVMONTHNAME1);
    settings.longMonthNames = LocaleNames<12>(locale, LOCALE_SMONTHNAME1);
    settings.shortDayNames = LocaleNames<7>(locale, LOCALE_SABBREVDAYNAME1);
    settings.longDayNames = LocaleNames<7>(locale, LOCALE_SDAYNAME1);
    return settings;
}

const FormatSettings& LocaleFormatSettings() {
    static const FormatSettings settings = ReadFormatSettings(GetThreadLocale());
    return settings;
}

namespace {

// Read at start, so that every date the program shows follows one reading of
// the locale, whichever static object asks first.
[[maybe_unused]] const FormatSettings& startupSettings = LocaleFormatSettings();

} // namespace
