// The log's seconds: rounded to the microsecond as llround rounds, half away
// from zero, for the ticks of a 10 MHz counter and at the edges.

#include "probe/render/core/Seconds.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// What the log showed these seconds as before it had a rounding of its own.
std::string ByLlround(double seconds) {
    const long long micro = std::llround(seconds * 1e6);
    const unsigned long long magnitude =
        micro < 0 ? 0ull - static_cast<unsigned long long>(micro) : micro;
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu.%06llu", micro < 0 ? "-" : "", magnitude / 1000000,
                  magnitude % 1000000);
    return text;
}

std::string Shown(double seconds) {
    char text[32];
    return std::string(SecondsText(seconds, text));
}

TEST(SecondsText, RoundsAsLlroundDoesOverTheTicksOfASession) {
    // Ticks ending in 5 are exact ties in microseconds; the double may fall
    // either side of them, and must fall the same way as before.
    for (std::int64_t ticks = 0; ticks < 2000000; ticks += 7) {
        const double seconds = static_cast<double>(ticks) / 10000000.0;
        ASSERT_EQ(Shown(seconds), ByLlround(seconds)) << ticks << " ticks";
        ASSERT_EQ(Shown(-seconds), ByLlround(-seconds)) << -ticks << " ticks";
    }
    for (std::int64_t ticks = 864000000000; ticks < 864000200000; ticks += 3) {
        const double seconds = static_cast<double>(ticks) / 10000000.0;
        ASSERT_EQ(Shown(seconds), ByLlround(seconds)) << ticks << " ticks, a day in";
    }
}

struct SecondsCase {
    double seconds;
    const char* shown;
};

TEST(SecondsText, ShowsTheEdges) {
    const SecondsCase cases[] = {
        {0, "0.000000"},
        {3.001859, "3.001859"},
        {-0.25, "-0.250000"},
        {-0.0000001, "0.000000"}, // rounds to no time at all, which has no sign
        {-0.0000005, "-0.000001"},
        {0.4999999999999999e-6, "0.000000"},
        {4294967296.5, "4294967296.500000"}, // beyond 32 bits of seconds
        {1e300, "9000000000000.000000"},     // beyond any trace: the bound
        {std::nan(""), "0.000000"},
    };
    for (const SecondsCase& c : cases)
        EXPECT_EQ(Shown(c.seconds), c.shown) << c.seconds;
}

} // namespace
