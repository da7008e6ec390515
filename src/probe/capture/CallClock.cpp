#include "probe/capture/CallClock.h"

#include "probe/capture/PerformanceTicks.h"
#include "probe/capture/core/CycleRate.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>

namespace {

// Reading the performance counter costs a few nanoseconds where the system
// reads the processor's counter itself, and a call into the system where
// it can't; only then are cycles worth their trouble.
constexpr std::int64_t SlowReadNs = 50;
constexpr int Reads = 1000;
// A reading of both counters is as good as it is narrow: of a few taken
// together the narrowest is kept, and it counts only if no wider than twice
// the narrowest ever seen, and this much (an interrupted one is far wider).
constexpr std::uint64_t SlackCycles = 256;
constexpr int PairsPerReading = 3;

// A call's moments: the processor may read the counter some instructions
// early, a few dozen nanoseconds at most, far less than the microseconds a
// trace shows, and a fence would cost a call as much as the reading.
std::uint64_t Cycles() {
    return __rdtsc();
}

// The renderer's readings of both counters, though, bracket the reading of
// the performance counter exactly: each waits for the work before it. Read
// only where the counter is steady, so on a processor that has SSE2's
// fence, whatever the build targets.
[[gnu::target("sse2")]] std::uint64_t FencedCycles() {
    _mm_lfence();
    return __rdtsc();
}

// The renderer's last reading, for calls to read without a lock: its
// sequence number is odd while it is being written, and a call that finds
// it so, or changed under it, reads the performance counter rather than
// wait. Halves of 32 bits: the 32-bit build has no 64-bit atomics to spare.
class PublishedAnchor {
public:
    void Publish(const CycleAnchor& anchor) noexcept {
        const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        const std::uint32_t words[] = {
            static_cast<std::uint32_t>(anchor.ticks),
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(anchor.ticks) >> 32),
            static_cast<std::uint32_t>(anchor.cycles),
            static_cast<std::uint32_t>(anchor.cycles >> 32), anchor.ticksPerCycle};
        for (std::size_t i = 0; i < Words; ++i)
            words_[i].store(words[i], std::memory_order_relaxed);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    // False while cycles are not used, or the anchor is being written.
    bool Read(CycleAnchor& anchor) const noexcept {
        if (words_[4].load(std::memory_order_relaxed) == 0)
            return false;
        const std::uint32_t sequence = sequence_.load(std::memory_order_acquire);
        std::uint32_t words[Words];
        for (std::size_t i = 0; i < Words; ++i)
            words[i] = words_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((sequence & 1) || sequence_.load(std::memory_order_relaxed) != sequence)
            return false;
        anchor.ticks = static_cast<std::int64_t>(std::uint64_t{words[1]} << 32 | words[0]);
        anchor.cycles = std::uint64_t{words[3]} << 32 | words[2];
        anchor.ticksPerCycle = words[4];
        return anchor.ticksPerCycle != 0;
    }

private:
    static constexpr std::size_t Words = 5;
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::uint32_t> words_[Words] = {};
};

PublishedAnchor published;

// The renderer's alone: whether cycles are used was decided, their rate
// where they are, and the narrowest reading so far.
bool decided = false;
std::optional<CycleRate> rate;
std::uint64_t narrowest = std::numeric_limits<std::uint64_t>::max();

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

struct Reading {
    CycleAnchor moment;
    std::uint64_t width;
};

Reading NarrowestReading() {
    Reading best = {{}, std::numeric_limits<std::uint64_t>::max()};
    for (int i = 0; i < PairsPerReading; ++i) {
        const std::uint64_t before = FencedCycles();
        const std::int64_t ticks = PerformanceTicks();
        const std::uint64_t after = FencedCycles();
        if (after - before < best.width)
            best = {{ticks, before + (after - before) / 2, 0}, after - before};
    }
    return best;
}

} // namespace

CallMoment CallBegins() noexcept {
    CycleAnchor anchor;
    if (!published.Read(anchor))
        return {PerformanceTicks(), 0};
    const std::uint64_t cycles = Cycles();
    std::int64_t ticks = 0;
    return {TicksFromAnchor(anchor, cycles, ticks) ? ticks : PerformanceTicks(), cycles};
}

std::int64_t CallEndTicks(std::int64_t startTicks, std::uint64_t startCycles) noexcept {
    CycleAnchor anchor;
    std::int64_t end = 0;
    if (startCycles && published.Read(anchor) &&
        EndFromCycles(startTicks, startCycles, Cycles(), anchor.ticksPerCycle, end))
        return end;
    return PerformanceTicks();
}

void StartCallClock(std::int64_t ticksPerSecond) noexcept {
    if (std::exchange(decided, true) || ticksPerSecond <= 0)
        return;
    if (CyclesSteady(ticksPerSecond) && CounterSlow(ticksPerSecond))
        rate.emplace(ticksPerSecond);
    KeepCallClock();
}

void KeepCallClock() noexcept {
    if (!rate)
        return;
    Reading reading = NarrowestReading();
    narrowest = std::min(narrowest, reading.width);
    if (reading.width > 2 * narrowest + SlackCycles)
        return;
    rate->Observe(reading.moment.ticks, reading.moment.cycles);
    reading.moment.ticksPerCycle = rate->TicksPerCycle();
    published.Publish(reading.moment);
}
