// A call's moments told from the processor's cycles: only at a rate the two
// counters kept over the last two spans of a twentieth of a second, never
// for a call too long to scale, from a reading too old, or across cycles
// that ran backwards.

#include "probe/capture/core/CycleRate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

constexpr std::int64_t TicksPerSecond = 10000000;
constexpr std::uint64_t Ghz3 = 3000000000;
// 10 MHz ticks per 3 GHz cycle, with 32 fractional bits.
constexpr std::uint32_t Rate3Ghz = 14316557;

struct Reading {
    double seconds; // by the performance counter
    std::uint64_t cycles;
};

struct RateCase {
    const char* name;
    std::vector<Reading> readings;
    std::uint32_t expected; // 0: no rate
};

std::uint64_t At(double seconds, std::uint64_t hz = Ghz3, std::uint64_t from = 0) {
    return from + static_cast<std::uint64_t>(seconds * static_cast<double>(hz));
}

const RateCase RateCases[] = {
    {"SteadyCounters",
     {{0, At(0)}, {0.5, At(0.5)}, {1, At(1)}, {1.5, At(1.5)}, {2, At(2)}},
     Rate3Ghz},
    {"TwoSpans", {{0, At(0)}, {0.05, At(0.05)}, {0.1, At(0.1)}}, Rate3Ghz},
    {"OneSpanIsNotEnough", {{0, At(0)}, {0.3, At(0.3)}, {0.32, At(0.32)}}, 0},
    // A reading is uncertain by its width, a hundred nanoseconds or so.
    {"ReadingsOffByTheirWidth", {{0, At(0)}, {0.05, At(0.05) + 300}, {0.1, At(0.1)}}, 14316586},
    {"PaceChangedByAHundredthOfAPercent",
     {{0, At(0)}, {1, At(1)}, {2, At(1) + At(1, Ghz3 + Ghz3 / 10000)}},
     0},
    {"PaceChangedInTheLastSpan",
     {{0, At(0)}, {1, At(1)}, {2, At(2)}, {3, At(2) + At(1, Ghz3 / 2)}},
     0},
    {"SteadyAgainAfterAChange",
     {{0, At(0)}, {1, At(1)}, {2, At(1) + At(1, Ghz3 / 2)}, {3, At(1) + At(2, Ghz3 / 2)}},
     Rate3Ghz * 2 + 1},
    {"CyclesWentBackwards", {{0, At(0)}, {1, At(1)}, {2, At(2)}, {3, At(0.5)}}, 0},
    {"CyclesJumpedAhead", {{0, At(0)}, {1, At(1)}, {2, At(2)}, {3, At(3) + Ghz3 / 10}}, 0},
    {"ReadingsTooFarApartTellNothing", {{0, At(0)}, {1, At(1)}, {2, At(2)}, {400, At(400)}}, 0},
    {"SlowerCyclesThanTicksTellNothing", {{0, 0}, {1, 1000}, {2, 2000}}, 0},
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class Rate : public testing::TestWithParam<RateCase> {};

TEST_P(Rate, IsKnownOnlyWhileSteady) {
    CycleRate rate(TicksPerSecond);
    for (const Reading& reading : GetParam().readings)
        rate.Observe(static_cast<std::int64_t>(reading.seconds * TicksPerSecond), reading.cycles);
    EXPECT_NEAR(rate.TicksPerCycle(), GetParam().expected, 2);
}

INSTANTIATE_TEST_SUITE_P(CycleRate, Rate, testing::ValuesIn(RateCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    std::uint32_t rate;
    std::uint64_t startCycles;
    std::uint64_t endCycles;
    bool told;
    std::int64_t end; // ticks after the start
};

const EndCase EndCases[] = {
    {"AMillisecond", Rate3Ghz, 5000, 5000 + Ghz3 / 1000, true, 10000},
    {"NoTimeAtAll", Rate3Ghz, 5000, 5000, true, 0},
    {"NoRate", 0, 5000, 5000 + Ghz3 / 1000, false, 0},
    {"CyclesRanBackwards", Rate3Ghz, 5000, 4000, false, 0},
    {"TooLongToScale", Rate3Ghz, 5000, 5000 + (std::uint64_t{1} << 32), false, 0},
    {"TheLongestScaled", Rate3Ghz, 0, (std::uint64_t{1} << 32) - 1, true, 14316557},
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class End : public testing::TestWithParam<EndCase> {};

TEST_P(End, IsToldFromCyclesOnlyWhereTheyCan) {
    const EndCase& c = GetParam();
    constexpr std::int64_t Start = 123456789;
    std::int64_t end = -1;
    EXPECT_EQ(EndFromCycles(Start, c.startCycles, c.endCycles, c.rate, end), c.told);
    if (c.told) {
        EXPECT_NEAR(static_cast<double>(end - Start), static_cast<double>(c.end), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(CycleRate, End, testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartCase {
    const char* name;
    CycleAnchor anchor;
    std::uint64_t cycles;
    bool told;
    std::int64_t ticks;
};

constexpr std::int64_t AnchorTicks = 1000000;

const StartCase StartCases[] = {
    {"AMicrosecondAfter", {AnchorTicks, 5000, Rate3Ghz}, 5000 + 3000, true, AnchorTicks + 10},
    {"AtTheReading", {AnchorTicks, 5000, Rate3Ghz}, 5000, true, AnchorTicks},
    {"NoRate", {AnchorTicks, 5000, 0}, 5000 + 3000, false, 0},
    {"BeforeTheReading", {AnchorTicks, 5000, Rate3Ghz}, 4000, false, 0},
    {"ReadingTooOld", {AnchorTicks, 5000, Rate3Ghz}, 5000 + (std::uint64_t{1} << 30), false, 0},
    {"TheOldestReadingUsed",
     {AnchorTicks, 5000, Rate3Ghz},
     5000 + (std::uint64_t{1} << 30) - 1,
     true,
     AnchorTicks + 3579139},
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class Start : public testing::TestWithParam<StartCase> {};

TEST_P(Start, IsToldFromTheLastReadingOnlyWhereItCan) {
    const StartCase& c = GetParam();
    std::int64_t ticks = -1;
    EXPECT_EQ(TicksFromAnchor(c.anchor, c.cycles, ticks), c.told);
    if (c.told) {
        EXPECT_NEAR(static_cast<double>(ticks), static_cast<double>(c.ticks), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(CycleRate, Start, testing::ValuesIn(StartCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
