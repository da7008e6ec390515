#include "probe/capture/core/CycleRate.h"

namespace {

// Two spans agree within 20 parts in a million: the narrowest readings,
// a twentieth of a second apart, are good to a few parts in a million, while
// a processor whose counter changed pace, or a machine moved or put to
// sleep, is off by far more. A call's start is told up to 2^30 cycles after
// a reading, a third of a second at 3 GHz: at this much error, 7 us at most.
bool Agree(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t difference = a > b ? a - b : b - a;
    return difference <= a / 50000;
}

} // namespace

void CycleRate::Observe(std::int64_t ticks, std::uint64_t cycles) {
    const std::int64_t ticksSince = ticks - baseTicks_;
    const std::uint64_t cyclesSince = cycles - baseCycles_;
    if (based_ && ticksSince >= 0 && ticksSince < span_)
        return;
    const bool first = !based_;
    based_ = true;
    baseTicks_ = ticks;
    baseCycles_ = cycles;
    // A span too long to scale, or in which either counter went backwards,
    // tells nothing.
    std::uint32_t rate = 0;
    if (!first && ticksSince > 0 && ticksSince < (std::int64_t{1} << 31) &&
        cyclesSince > std::uint64_t(ticksSince) && cyclesSince < (std::uint64_t{1} << 63))
        rate = static_cast<std::uint32_t>((std::uint64_t(ticksSince) << 32) / cyclesSince);
    rate_ = rate != 0 && Agree(rate, lastSpan_) ? rate : 0;
    lastSpan_ = rate;
}

bool EndFromCycles(std::int64_t startTicks, std::uint64_t startCycles, std::uint64_t endCycles,
                   std::uint32_t ticksPerCycle, std::int64_t& endTicks) {
    const std::uint64_t elapsed = endCycles - startCycles;
    if (ticksPerCycle == 0 || elapsed >> 32)
        return false;
    endTicks = startTicks + static_cast<std::int64_t>((elapsed * ticksPerCycle) >> 32);
    return true;
}

bool TicksFromAnchor(const CycleAnchor& anchor, std::uint64_t cycles, std::int64_t& ticks) {
    return (cycles - anchor.cycles) >> 30 == 0 &&
           EndFromCycles(anchor.ticks, anchor.cycles, cycles, anchor.ticksPerCycle, ticks);
}
