#include "probe/render/TraceRenderer.h"

#include "probe/capture/CallClock.h"
#include "probe/capture/PerformanceTicks.h"
#include "probe/capture/FaultObserver.h"
#include "probe/render/TraceFolder.h"

#include <algorithm>

namespace {

constexpr DWORD RenderEveryMs = 100;
// While a thread finishes the record it has begun, and while someone waits
// for the files to be complete, the renderer looks again this soon.
constexpr DWORD RetryEveryMs = 1;
// A record begun but not finished for this long belongs to a thread that was
// stopped while writing it: it is given up, so that nothing waits on it.
constexpr std::int64_t GiveUpAfterMs = 500;
// How long the renderer waits for writers to leave the segments of a
// journal it has completed.
constexpr DWORD LeaveWaitMs = 20;
// While calls are inside the adapter the journal shows the process alive at
// least this often: a trace completed after a kill says how long they ran.
constexpr std::int64_t HeartbeatEveryMs = 1000;
// A long backlog doesn't keep the renderer from noticing a full disk, nor
// from reading the counters that calls tell their moments from.
constexpr std::uint64_t SpaceCheckEvery = 1024;

} // namespace

TraceRenderer::TraceRenderer(const std::string& folder, const SegmentHeader& constants,
                             Shared shared)
    : folder_(folder), ticksPerSecond_(constants.ticksPerSecond), shared_(std::move(shared)),
      output_(folder + constants.baseName, constants), reader_(shared_.journal) {}

void TraceRenderer::Run() {
    StartCallClock(ticksPerSecond_);
    for (;;) {
        const DWORD waitMs = shared_.completion.Pending() ? RetryEveryMs : RenderEveryMs;
        const bool quiet = WaitForSingleObject(shared_.wake, waitMs) == WAIT_TIMEOUT;
        KeepCallClock();
        PrepareAhead();
        shared_.journal.FreeParked();
        // A quiet round without a call: the segment kept for reuse goes.
        if (!RenderAvailable() && quiet)
            shared_.journal.DropRetired();
        WatchCallsInFlight();
        if (LowOnSpace())
            StopRecording("Recording stopped: less than 512 MB free on the trace's disk.");
        if (!output_.Flush() && recording_)
            StopRecording("Recording stopped: the trace files could not be written.");
        StartNewGeneration();
        // With every device closed, what came in since (a failed open, the
        // lines about other processes' journals) completes the files by
        // itself: the process may end without another call.
        if (recording_ && !shared_.devicesOpen() && !(shared_.journal.End() == JournalPosition{}))
            Complete();
        AnswerCompletion();
    }
}

bool TraceRenderer::RenderAvailable() {
    std::uint64_t count = 0;
    for (const RecordHeader* record; (record = reader_.Next()) != nullptr;) {
        ++count;
        // Callers that outpace the renderer keep it in this loop: the next
        // segment is made ready as soon as they take the spare.
        if (shared_.journal.PagesWanted())
            PrepareAhead();
        if (count % SpaceCheckEvery == 0) {
            KeepCallClock();
            if (LowOnSpace())
                break;
        }
        if (reader_.EnteredSegment())
            StartGenerationHere();
        if (!output_.Render(*record) && recording_)
            StopRecording("Recording stopped: the trace files could not be written.");
    }
    PassOverUnfinished();
    if (const std::uint64_t lost = shared_.journal.TakeLost())
        output_.NotRecorded(PerformanceTicks(), lost,
                            std::to_string(lost) +
                                " calls not recorded: " + shared_.journal.Problem() + ".");
    if (const std::uint64_t faults = TakeUnrecordedFaults())
        output_.Note(PerformanceTicks(),
                     std::to_string(faults) + " more exceptions inside the adapter, not recorded.");
    return count != 0;
}

// Asks the disk once a second, whatever the renderer is busy with.
bool TraceRenderer::LowOnSpace() {
    if (recording_ && !lowOnSpace_ && PerformanceTicks() - lastSpaceCheck_ > ticksPerSecond_) {
        lastSpaceCheck_ = PerformanceTicks();
        lowOnSpace_ = !EnoughFreeSpace(folder_);
    }
    return recording_ && lowOnSpace_;
}

namespace {

// A call not back from the adapter within its own timeout and this much
// more, or within the second figure when it has no timeout, is said to hang.
constexpr std::int64_t HangAfterTimeoutMs = 2000;
constexpr std::int64_t HangWithoutTimeoutMs = 5000;

// A read's or a write's own timeout, when the call gave one.
bool HasTimeout(const RecordHeader& entry) {
    const auto function = static_cast<J2534Function>(entry.kind - TraceEntryKind);
    return (function == J2534Function::PassThruReadMsgs ||
            function == J2534Function::PassThruWriteMsgs) &&
           (entry.present & 4);
}

RecordHeader HangRecord(const RecordHeader& entry, std::int64_t now) {
    RecordHeader hang = {};
    hang.kind = TraceHangKind;
    hang.threadId = entry.threadId;
    hang.startTicks = entry.startTicks;
    hang.endTicks = now;
    hang.args[0] = entry.kind - TraceEntryKind;
    hang.present = 1;
    if (HasTimeout(entry)) {
        hang.args[1] = entry.args[2];
        hang.present |= 2;
    }
    return hang;
}

} // namespace

bool TraceRenderer::Overdue(const RecordHeader& entry, std::int64_t now) const {
    const std::int64_t limitMs =
        HasTimeout(entry) ? entry.args[2] + HangAfterTimeoutMs : HangWithoutTimeoutMs;
    return (now - entry.startTicks) * 1000 > limitMs * ticksPerSecond_;
}

// A call that hangs is said to while the application is still frozen, once,
// and the journal keeps a sign of life for as long as calls are inside the
// adapter. Both go through the journal, so that whoever completes the trace
// shows them the same.
void TraceRenderer::WatchCallsInFlight() {
    if (!recording_ || !shared_.calls)
        return;
    const std::vector<RecordHeader> calls = shared_.calls->InFlight();
    const std::int64_t now = PerformanceTicks();
    std::vector<CallKey> told;
    for (const RecordHeader& entry : calls) {
        const CallKey key = {entry.threadId, entry.startTicks};
        const bool said = std::find(told_.begin(), told_.end(), key) != told_.end();
        if (!said && !Overdue(entry, now))
            continue;
        if (!said) {
            shared_.journal.Append(HangRecord(entry, now));
            lastHeartbeat_ = now;
        }
        told.push_back(key);
    }
    told_.swap(told);
    if (!calls.empty() && (now - std::max(lastHeartbeat_, output_.LastAlive())) * 1000 >
                              HeartbeatEveryMs * ticksPerSecond_) {
        RecordHeader alive = {};
        alive.kind = TraceAliveKind;
        alive.threadId = GetCurrentThreadId();
        alive.startTicks = alive.endTicks = now;
        shared_.journal.Append(alive);
        lastHeartbeat_ = now;
    }
}

void TraceRenderer::PassOverUnfinished() {
    if (!reader_.AtUnfinished()) {
        waitingSince_ = 0;
        return;
    }
    const JournalPosition at = reader_.Position();
    const std::int64_t now = PerformanceTicks();
    if (waitingSince_ == 0 || !(at == waitingAt_)) {
        waitingAt_ = at;
        waitingSince_ = now;
        return;
    }
    if ((now - waitingSince_) * 1000 < GiveUpAfterMs * ticksPerSecond_)
        return;
    reader_.PassOver();
    waitingSince_ = 0;
    output_.Note(now, "A call's record was begun but never finished (its thread stopped while "
                      "writing it): passed over.");
}

void TraceRenderer::PrepareAhead() {
    if (!shared_.devicesOpen())
        return;
    shared_.journal.PrepareAhead();
}

// The line says when recording stopped; what was recorded until then comes
// before it.
void TraceRenderer::StopRecording(const std::string& why) {
    const std::int64_t stopped = PerformanceTicks();
    recording_ = false;
    shared_.journal.Stop();
    shared_.stopCapture();
    RenderAvailable();
    output_.Complete(stopped, why);
    Complete();
}

// Once everything recorded is in the files, the journal goes.
bool TraceRenderer::Complete() {
    const JournalPosition end = reader_.Position();
    if (!(end == shared_.journal.End()))
        return false;
    if (!output_.Complete())
        return true;
    // The summary counted so far goes on in the next generation, should
    // the application open a device again.
    std::string carry = output_.CarryRecord();
    if (carry.size() > CarrySlotSize)
        carry.clear();
    if (shared_.journal.Restart(end, output_.TextSize(), output_.PcapSize(), output_.Interfaces(),
                                carry)) {
        reader_.Reset();
        // A writer that committed the last record leaves its segment a
        // moment later: the journal is gone from the disk before the answer.
        shared_.journal.FreeParked(LeaveWaitMs);
    }
    return true;
}

// What a new generation carries, once the files hold everything before it;
// false when it can't start one (not recording, a carry too large for the
// slot, or the files not written).
bool TraceRenderer::ReadyForGeneration(std::string& carry) {
    if (!recording_)
        return false;
    carry = output_.CarryRecord();
    return carry.size() <= CarrySlotSize && output_.Flush();
}

// The segments already rendered leave the disk as the renderer moves on,
// however far behind the writers it is.
void TraceRenderer::StartGenerationHere() {
    std::string carry;
    if (ReadyForGeneration(carry))
        shared_.journal.StartGenerationAt(*reader_.CurrentSegment(), output_.TextSize(),
                                          output_.PcapSize(), output_.Interfaces(), carry);
}

// While devices stay open, what the files already hold leaves the disk as
// soon as the renderer has caught up; what they don't hold yet is carried.
void TraceRenderer::StartNewGeneration() {
    const JournalPosition end = reader_.Position();
    std::string carry;
    if (!shared_.journal.Grown() || !(end == shared_.journal.End()) || !ReadyForGeneration(carry))
        return;
    // While devices are open, the next record goes into the spare made ready
    // off the calling threads.
    if (shared_.journal.Restart(end, output_.TextSize(), output_.PcapSize(), output_.Interfaces(),
                                carry, shared_.devicesOpen()))
        reader_.Reset();
}

// A record another thread is still writing keeps the answer for a later
// round; meanwhile the renderer goes on with its other duties.
void TraceRenderer::AnswerCompletion() {
    const std::uint64_t asked = shared_.completion.Pending();
    if (asked && (!recording_ || Complete()))
        shared_.completion.Answer(asked);
}
