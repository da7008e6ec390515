#pragma once

#include <cstdint>

// The trace's clock is the performance counter. Where reading it is a call
// into the system, a call's moments are told instead from the processor's
// cycles: its start from the last reading of both counters, its end from its
// start and the cycles it took, at the rate the two counters have kept
// lately: learnt from pairs of readings a twentieth of a second or more
// apart, and used only while the last two such spans agree.
class CycleRate {
public:
    explicit CycleRate(std::int64_t ticksPerSecond) : span_(ticksPerSecond / 20) {}

    // A reading of both counters at one moment.
    void Observe(std::int64_t ticks, std::uint64_t cycles);
    // Ticks per cycle with 32 fractional bits; 0 while not known steady.
    std::uint32_t TicksPerCycle() const { return rate_; }

private:
    const std::int64_t span_;
    bool based_ = false;
    std::int64_t baseTicks_ = 0;
    std::uint64_t baseCycles_ = 0;
    std::uint32_t lastSpan_ = 0;
    std::uint32_t rate_ = 0;
};

// The end of a call that began at startTicks and startCycles, endCycles
// later by the processor: false where the cycles can't tell it (no steady
// rate, a call of 2^32 cycles or more, or cycles that ran backwards).
bool EndFromCycles(std::int64_t startTicks, std::uint64_t startCycles, std::uint64_t endCycles,
                   std::uint32_t ticksPerCycle, std::int64_t& endTicks);

// A reading of both counters, and the rate then (0: cycles are not used).
struct CycleAnchor {
    std::int64_t ticks = 0;
    std::uint64_t cycles = 0;
    std::uint32_t ticksPerCycle = 0;
};

// The moment of cycles, told from the anchor: false where the cycles can't
// tell it (no rate, cycles before the anchor, or an anchor 2^30 cycles old
// or more, from which the rate's least error would have grown too far).
bool TicksFromAnchor(const CycleAnchor& anchor, std::uint64_t cycles, std::int64_t& ticks);
