#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

// Microseconds in seconds rounded as llround rounds them, half away from
// zero, without its library call (and a 64-bit one on the 32-bit build):
// the fraction a whole number leaves is exact in a double. Beyond what a
// trace can span, and for what is no number, the nearest bound or 0.
inline std::uint64_t RoundedMicroseconds(double seconds, bool& negative) {
    constexpr double Bound = 9e18;
    // Rounded to a double first, as llround's argument is: the 32-bit
    // build's x87 arithmetic would otherwise keep more bits and round a
    // tie the other way.
    const volatile double product = seconds * 1e6;
    const double micro = product;
    negative = micro < 0;
    const double magnitude = negative ? -micro : micro;
    if (!(magnitude < Bound))
        return magnitude == magnitude ? static_cast<std::uint64_t>(Bound) : 0;
    auto whole = static_cast<std::uint64_t>(magnitude);
    if (magnitude - static_cast<double>(whole) >= 0.5)
        ++whole;
    negative = negative && whole != 0;
    return whole;
}

// Seconds to the microsecond, as "%.6f" shows them: the trace's busiest
// number, so without printf. The text is written into the buffer given.
inline std::string_view SecondsText(double seconds, char (&text)[32]) {
    bool negative = false;
    const std::uint64_t magnitude = RoundedMicroseconds(seconds, negative);
    char* at = text;
    if (negative)
        *at++ = '-';
    const std::uint64_t whole = magnitude / 1000000;
    // Seconds fit 32 bits in any trace; the 32-bit build divides those faster.
    at = whole <= UINT32_MAX ? std::to_chars(at, text + 24, static_cast<std::uint32_t>(whole)).ptr
                             : std::to_chars(at, text + 24, whole).ptr;
    *at++ = '.';
    std::uint32_t fraction = static_cast<std::uint32_t>(magnitude - whole * 1000000);
    for (int digit = 5; digit >= 0; --digit, fraction /= 10)
        at[digit] = static_cast<char>('0' + fraction % 10);
    at += 6;
    return std::string_view(text, static_cast<std::size_t>(at - text));
}
