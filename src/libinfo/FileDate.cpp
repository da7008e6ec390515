#include "libinfo/FileDate.h"
#include "platform/FileHandle.h"
#include "libinfo/LibraryInfo.h"

#include "platform/Exceptions.h"

#include <windows.h>

namespace {

const std::uint32_t NoDosTime = 0xFFFFFFFF;

// Windows refuses to convert a time outside 1980..2107 to the MS-DOS form,
// but Wine wraps years after 2107 round to 1980, so the range is checked first.
bool HasDosForm(const FILETIME& local) {
    SYSTEMTIME fields;
    return FileTimeToSystemTime(&local, &fields) && fields.wYear >= 1980 && fields.wYear <= 2107;
}

// The last-write time in local time and MS-DOS form, or NoDosTime when the
// file isn't open or its time has no such form.
std::uint32_t LastWriteDosTime(const FileHandle& file) {
    FILETIME written;
    FILETIME local;
    WORD date = 0;
    WORD time = 0;
    if (!file || !GetFileTime(file.get(), nullptr, nullptr, &written) ||
        !FileTimeToLocalFileTime(&written, &local) || !HasDosForm(local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        return NoDosTime;
    return (static_cast<std::uint32_t>(date) << 16) | time;
}

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDate(const DateTime& value) {
    return value.year >= 1 && value.year <= 9999 && value.month >= 1 && value.month <= 12 &&
           value.day >= 1 && value.day <= DaysInMonth(value.year, value.month);
}

bool IsValidTime(const DateTime& value) {
    return value.hour < 24 && value.minute < 60 && value.second < 60;
}

} // namespace

DateTime DecodeDosDateTime(std::uint32_t packed) {
    DateTime value;
    value.year = static_cast<int>(packed >> 25) + 1980;
    value.month = static_cast<int>((packed >> 21) & 0xF);
    value.day = static_cast<int>((packed >> 16) & 0x1F);
    value.hour = static_cast<int>((packed >> 11) & 0x1F);
    value.minute = static_cast<int>((packed >> 5) & 0x3F);
    value.second = static_cast<int>(packed & 0x1F) * 2;
    if (!IsValidDate(value) || !IsValidTime(value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

std::string GetFileDate(const std::string& fileName, const FormatSettings& settings) {
    const FileHandle file(CreateFileA(fileName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    return FormatDateTime(settings, DecodeDosDateTime(LastWriteDosTime(file)));
}

std::string GetFileDate(const std::string& fileName) {
    return GetFileDate(fileName, LocaleFormatSettings());
}
