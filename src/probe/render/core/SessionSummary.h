#pragma once

#include "probe/journal/core/CarriedSummary.h"
#include "probe/journal/core/TraceRecord.h"

#include <string>

// The log's closing summary, counted record by record as the log is
// rendered: per control unit the requests by service, the answers by
// meaning, the waits and what went unanswered; per channel its messages and
// time open; the calls that failed, the exceptions and hangs inside the
// adapter, the calls not recorded; the session's length and calls. Its
// memory is one CarriedSummary, whatever the session's length.
class SessionSummary {
public:
    explicit SessionSummary(const TraceClock& clock) : clock_(clock), state_() {}

    void Render(const RecordHeader& record);
    void NotRecorded(std::uint64_t calls) { state_.notRecorded += calls; }
    // The summary's lines, "" before the first call. Requests still awaiting
    // an answer show as unanswered, and may still be answered before the
    // next summary.
    std::string Text() const;

    // To carry into a new generation, and back (once checked).
    const CarriedSummary& Carried() const { return state_; }
    void Resume(const CarriedSummary& carried);

private:
    void Call(const RecordHeader& record);
    void Messages(const RecordHeader& record);
    void Message(SummaryChannel& channel, const ItemHeader& item, const unsigned char* payload,
                 std::int64_t ticks);
    void Request(SummaryUnit& unit, const unsigned char* data, std::uint32_t size,
                 std::int64_t ticks);
    void Answer(SummaryUnit& unit, const unsigned char* data, std::uint32_t size,
                std::int64_t ticks);
    SummaryUnit* UnitFor(std::uint32_t channelId, std::uint32_t id, bool answer);
    SummaryChannel* ChannelFor(std::uint32_t channelId);
    void Failed(const RecordHeader& record, std::uint32_t function);

    const TraceClock clock_;
    CarriedSummary state_;
};
