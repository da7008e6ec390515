#pragma once

#include <charconv>
#include <cmath>
#include <string_view>

// Seconds to the microsecond, as "%.6f" shows them: the trace's busiest
// number, so without printf. The text is written into the buffer given.
inline std::string_view SecondsText(double seconds, char (&text)[32]) {
    const long long micro = std::llround(seconds * 1e6);
    const unsigned long long magnitude =
        micro < 0 ? 0ull - static_cast<unsigned long long>(micro) : micro;
    char* at = text;
    if (micro < 0)
        *at++ = '-';
    at = std::to_chars(at, text + 24, magnitude / 1000000).ptr;
    *at++ = '.';
    const unsigned long long fraction = magnitude % 1000000;
    for (unsigned long long unit = 100000; unit > 0; unit /= 10)
        *at++ = static_cast<char>('0' + fraction / unit % 10);
    return std::string_view(text, static_cast<std::size_t>(at - text));
}
