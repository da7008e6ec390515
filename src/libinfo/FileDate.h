#pragma once

#include "libinfo/DateFormat.h"

#include <cstdint>
#include <string>

// Unpacks a time in the MS-DOS form (date in the high word, time in the low
// word, seconds halved). Raises EConvertError when it names no real date and
// time, as -1, the value for a time that couldn't be read, always does.
DateTime DecodeDosDateTime(std::uint32_t packed);

// GetFileDate with the given settings instead of the locale's.
std::string GetFileDate(const std::string& fileName, const FormatSettings& settings);
