#include "probe/render/core/AdapterClock.h"

#include <algorithm>

namespace {

// About 142 years, beyond any trace or adapter clock: times and anchors past
// it come only from a damaged journal. Held within it, with at most 65535
// messages of a read each moving 2^31 us, no sum below leaves 64 bits.
constexpr std::int64_t Limit = std::int64_t{1} << 52;

bool WithinLimit(std::int64_t us) {
    return us >= -Limit && us <= Limit;
}

// The value congruent to timestamp modulo 2^32 nearest to near.
std::int64_t Nearest(std::uint32_t timestamp, std::int64_t near) {
    const std::uint32_t ahead = timestamp - static_cast<std::uint32_t>(near);
    const std::int64_t step =
        ahead < 0x80000000u ? std::int64_t{ahead} : std::int64_t{ahead} - (std::int64_t{1} << 32);
    return near + step;
}

} // namespace

AdapterClock::AdapterClock(bool anchored, std::int64_t offsetUs)
    : anchored_(anchored && WithinLimit(offsetUs)), offsetUs_(anchored_ ? offsetUs : 0) {}

std::vector<std::int64_t> AdapterClock::Place(const std::vector<std::uint32_t>& timestamps,
                                              std::int64_t returnedUs) {
    if (timestamps.empty())
        return {};
    returnedUs = std::clamp(returnedUs, -Limit, Limit);
    std::vector<std::int64_t> times;
    std::int64_t previous = anchored_ ? returnedUs - offsetUs_ : timestamps.front();
    for (const std::uint32_t timestamp : timestamps) {
        previous = Nearest(timestamp, previous);
        times.push_back(previous);
    }
    const std::int64_t latest = *std::max_element(times.begin(), times.end());
    if (!anchored_ || latest + offsetUs_ > returnedUs)
        offsetUs_ = returnedUs - latest;
    for (std::int64_t& time : times)
        time += offsetUs_;
    // Reached only from damaged input; the next read anchors afresh.
    anchored_ = WithinLimit(offsetUs_);
    return times;
}
