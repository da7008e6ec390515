#pragma once

#include <cstdint>
#include <vector>

// Places a channel's received messages on the trace's clock by the adapter's
// own 32-bit microsecond timestamps, so that Wireshark shows the spacing the
// adapter saw rather than when the application happened to read.
//
// The channel keeps an offset: trace microseconds minus adapter microseconds.
// A read's timestamps are unwrapped into 64-bit adapter times, the first to
// the value nearest the adapter time predicted for the read's return (the raw
// value before the first anchor), each next one nearest the one before: a
// 2^32 us wrap is taken within a batch and across reads, however long the
// channel was silent. Then, if any of them would lie after the read returned,
// the offset drops so that the latest lands on the return; only then are the
// batch's times given, so that one batch is never split over two anchors.
// The offset only ever moves down, so an adapter clock slower than the
// host's drifts early by its ppm (10 ppm: 36 ms an hour) and nothing pulls it
// back; a faster one is pulled back each time it gets ahead.
class AdapterClock {
public:
    AdapterClock() = default;
    // An anchor carried over from an earlier generation of the journal, read
    // from disk: one no real clock pair could have is dropped.
    AdapterClock(bool anchored, std::int64_t offsetUs);

    // The trace microseconds of one read's timestamps, in their order; the
    // read returned at returnedUs.
    std::vector<std::int64_t> Place(const std::vector<std::uint32_t>& timestamps,
                                    std::int64_t returnedUs);

    bool Anchored() const { return anchored_; }
    std::int64_t OffsetUs() const { return offsetUs_; }

private:
    bool anchored_ = false;
    std::int64_t offsetUs_ = 0;
};
