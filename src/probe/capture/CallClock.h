#pragma once

#include <cstdint>

// The moments of a traced call: its start read from the performance
// counter, its end too, or, where reading that counter is slow and the
// processor's cycle counter is steady, told from the cycles the call took
// (see CycleRate).

// The processor's cycle counter now, or 0 while calls' ends are read from
// the performance counter (as they are until the rate is known).
std::uint64_t CallCycles() noexcept;
// The end of a call that began at startTicks and startCycles.
std::int64_t CallEndTicks(std::int64_t startTicks, std::uint64_t startCycles) noexcept;

// The renderer's part. Start decides, once per process, whether cycles
// are used at all; Keep, called now and then, keeps their rate.
void StartCallClock(std::int64_t ticksPerSecond) noexcept;
void KeepCallClock() noexcept;
