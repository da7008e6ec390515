#pragma once

#include <cstdint>

// The moments of a traced call, read from the performance counter or,
// where reading that counter is slow and the processor's cycle counter is
// steady, told from the cycles (see CycleRate).

// When a call began, and the processor's cycle counter then, or 0 where
// its end is to be read from the performance counter (as both are until
// the rate is known).
struct CallMoment {
    std::int64_t ticks;
    std::uint64_t cycles;
};
CallMoment CallBegins() noexcept;
// The end of a call that began at startTicks and startCycles.
std::int64_t CallEndTicks(std::int64_t startTicks, std::uint64_t startCycles) noexcept;

// The renderer's part. Start decides, once per process, whether cycles
// are used at all; Keep, called at least every tenth of a second or so,
// reads both counters for calls to tell their moments from, and keeps the
// rate.
void StartCallClock(std::int64_t ticksPerSecond) noexcept;
void KeepCallClock() noexcept;
