#pragma once

#include "probe/TraceRecord.h"

#include <map>
#include <string>
#include <vector>

// Renders journal records as the readable log: one line per call in a fixed
// field order, its messages indented beneath. A run of reads on one channel
// that found nothing becomes one line, written when the run ends. A call's
// entry record makes no line of its own: it is held until the call returns,
// and shown only if the process ends first, or said to hang meanwhile.
class TraceText {
public:
    TraceText(std::string& out, const TraceClock& clock) : out_(out), clock_(clock) {}

    void Render(const RecordHeader& record);
    // Writes the runs still open, as when the trace is complete.
    void EndRuns();
    // A line of the library's own.
    void Note(std::int64_t ticks, const std::string& text);
    // The runs not written yet, to carry into a new generation, and back.
    std::vector<CarriedRun> OpenRuns() const;
    void Resume(const CarriedRun& run);

    // Calls inside the adapter now, and the newest moment any record shows.
    bool CallsInFlight() const { return !inFlight_.empty(); }
    std::int64_t LastAlive() const { return lastAlive_; }
    // The entries of calls inside the adapter for longer than their limit at
    // now and not said to hang yet: they are taken as said from here on.
    std::vector<RecordHeader> Overdue(std::int64_t now);
    // The process ended: each call still inside the adapter, with what it
    // was given and what was raised meanwhile, and a line saying so.
    void EndCallsInFlight();
    // What the calls in flight hold, to carry into a new generation: their
    // records, each entry cut to what fits in budget bytes; and back.
    std::vector<std::string> HeldRecords(std::uint32_t budget) const;
    void ResumeHeld(const RecordHeader& record);

private:
    struct EmptyReads {
        RecordHeader first;
        std::int64_t lastEnd;
        unsigned long count;
    };

    // A call still inside the adapter: its entry, the faults raised since,
    // and whether it was said to hang.
    struct InFlight {
        std::string entry;
        std::vector<std::string> faults;
        bool told = false;
    };

    void Call(const RecordHeader& record);
    void CallLine(const RecordHeader& record, std::uint16_t function, const std::string& outcome);
    void Entered(const RecordHeader& entry);
    void Faulted(const RecordHeader& fault);
    void Hanging(const RecordHeader& hang, bool show);
    bool Returned(const RecordHeader& record, InFlight& held);
    void FaultLines(const InFlight& held, const char* ending);
    void EndRun(unsigned long channel);
    void Prefix(std::int64_t ticks, std::uint32_t threadId);

    std::string& out_;
    const TraceClock clock_;
    std::map<unsigned long, EmptyReads> runs_;
    std::map<std::uint32_t, InFlight> inFlight_; // by thread
    std::int64_t lastAlive_ = 0;
};

// The header that opens a trace, from its start record.
std::string TraceHeaderText(const RecordHeader& start, const TraceClock& clock);
