#pragma once

#include "probe/journal/core/TraceRecord.h"

#include <map>
#include <string>
#include <vector>

// Renders journal records as the readable log: one line per call in a fixed
// field order, its messages indented beneath. A run of reads on one channel
// that found nothing becomes one line, written when the run ends. An
// exception raised in a call is shown under it once it returns, or on its
// line when the application's own handler took over after it. A call's
// entry record, from the table of calls in flight of a process that ended,
// makes no line of its own: it is held until its return shows up, and shown
// only if none does.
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

    // The newest moment any record shows: the last sign of life.
    std::int64_t LastAlive() const { return lastAlive_; }
    // The process ended: each call still inside the adapter (its entry
    // rendered before the journal's records), with what it was given and the
    // exceptions raised meanwhile, and a line saying so.
    void EndCallsInFlight();
    // The exceptions raised in calls not back yet, to carry into a new
    // generation as far as budget bytes hold them (each in an item), and back.
    std::vector<std::string> PendingFaults(std::uint32_t budget) const;
    void ResumeFault(const RecordHeader& fault);

private:
    struct EmptyReads {
        RecordHeader first;
        std::int64_t lastEnd;
        unsigned long count;
    };

    // The exceptions raised on a thread since its last call returned.
    using Faults = std::vector<std::string>;

    void Call(const RecordHeader& record);
    void CallLine(const RecordHeader& record, std::uint16_t function, const std::string& outcome,
                  std::int64_t stamp);
    void Entered(const RecordHeader& entry);
    void Faulted(const RecordHeader& fault);
    void Hanging(const RecordHeader& hang);
    void Unwound(const RecordHeader& record);
    void EndRunsBefore(const RecordHeader& record, std::uint16_t function);
    Faults Returned(const RecordHeader& record);
    void FaultLine(const RecordHeader& fault, const char* ending);
    void FaultLines(const Faults& faults, const char* ending);
    void EndRun(unsigned long channel);
    void Prefix(std::int64_t ticks, std::uint32_t threadId);

    std::string& out_;
    const TraceClock clock_;
    std::string scratchIn_, scratchOut_; // a call line's parts, reused
    std::map<unsigned long, EmptyReads> runs_;
    std::map<std::uint32_t, std::string> inFlight_; // entries, by thread
    std::map<std::uint32_t, Faults> faults_;        // by thread
    std::int64_t lastAlive_ = 0;
};

// "Exception inside PassThruReadMsgs: ...", from a fault record.
std::string FaultSentence(const RecordHeader& fault);
// "Thread 7 has been inside ...: the adapter has not returned.", from a hang record.
std::string HangText(const RecordHeader& hang, const TraceClock& clock);

// The header that opens a trace, from its start record.
std::string TraceHeaderText(const RecordHeader& start, const TraceClock& clock);
