#include "probe/capture/CallClock.h"

#include "probe/capture/PerformanceTicks.h"
#include "probe/capture/core/CycleRate.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <atomic>
#include <optional>
#include <utility>

namespace {

// Reading the performance counter costs a few nanoseconds where the system
// reads the processor's counter itself, and a call into the system where
// it can't; only then are cycles worth their trouble.
constexpr std::int64_t SlowReadNs = 50;
constexpr int Reads = 1000;
// A reading of both counters that took longer than this was interrupted.
constexpr std::uint64_t PairCycles = 1u << 16;

std::atomic<std::uint32_t> ticksPerCycle{0};
// The renderer's alone: whether cycles are used was decided, and their rate
// where they are.
bool decided = false;
std::optional<CycleRate> rate;

// Read only where the counter is steady, so on a processor that has
// SSE2's fence, whatever the build targets.
[[gnu::target("sse2")]] std::uint64_t Cycles() {
    _mm_lfence(); // not read before the work before it is done
    return __rdtsc();
}

// The counter runs at one pace whatever the processor's power state, and
// the system derives its own from it: Windows since 10, and Wine, give a
// 10 MHz performance counter then, while a system that chose another timer
// (one that doesn't trust the processor's counter) gives that timer's rate.
bool CyclesSteady(std::int64_t ticksPerSecond) {
    unsigned eax, ebx, ecx, edx;
    return ticksPerSecond == 10000000 && __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) &&
           (edx & (1u << 8));
}

bool CounterSlow(std::int64_t ticksPerSecond) {
    const std::int64_t start = PerformanceTicks();
    for (int i = 0; i < Reads; ++i)
        PerformanceTicks();
    const std::int64_t elapsed = PerformanceTicks() - start;
    return elapsed * 1000000000 / ticksPerSecond >= SlowReadNs * Reads;
}

} // namespace

std::uint64_t CallCycles() noexcept {
    return ticksPerCycle.load(std::memory_order_relaxed) ? Cycles() : 0;
}

std::int64_t CallEndTicks(std::int64_t startTicks, std::uint64_t startCycles) noexcept {
    std::int64_t end = 0;
    if (startCycles && EndFromCycles(startTicks, startCycles, Cycles(),
                                     ticksPerCycle.load(std::memory_order_relaxed), end))
        return end;
    return PerformanceTicks();
}

void StartCallClock(std::int64_t ticksPerSecond) noexcept {
    if (std::exchange(decided, true) || ticksPerSecond <= 0)
        return;
    if (CyclesSteady(ticksPerSecond) && CounterSlow(ticksPerSecond))
        rate.emplace(ticksPerSecond);
}

void KeepCallClock() noexcept {
    if (!rate)
        return;
    const std::uint64_t before = Cycles();
    const std::int64_t ticks = PerformanceTicks();
    const std::uint64_t after = Cycles();
    if (after - before >= PairCycles)
        return;
    rate->Observe(ticks, before + (after - before) / 2);
    ticksPerCycle.store(rate->TicksPerCycle(), std::memory_order_relaxed);
}
