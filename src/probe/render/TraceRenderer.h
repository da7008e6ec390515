#pragma once

#include "probe/capture/CallTable.h"
#include "probe/journal/Completion.h"
#include "probe/journal/Journal.h"
#include "probe/render/TraceFiles.h"

#include <functional>
#include <string>
#include <vector>

// The renderer's thread: it turns the journal into the trace files every
// tenth of a second or when woken, answers the calling threads' requests for
// complete files, keeps a spare journal segment ready, and stops recording,
// with a last line, when the disk runs low or the files can't be written.
class TraceRenderer {
public:
    struct Shared {
        Journal& journal;
        CallTable* calls; // may be null
        HANDLE wake;
        Completion& completion;
        std::function<bool()> devicesOpen;
        std::function<void()> stopCapture;
    };

    TraceRenderer(const std::string& folder, const SegmentHeader& constants, Shared shared);

    // Renders until the process ends.
    void Run();

private:
    // Whether there was anything to render.
    bool RenderAvailable();
    bool LowOnSpace();
    void PassOverUnfinished();
    void PrepareAhead();
    void StopRecording(const std::string& why);
    bool Complete();
    void StartNewGeneration();
    void StartGenerationHere();
    bool ReadyForGeneration(std::string& carry);
    void AnswerCompletion();
    void WatchCallsInFlight();
    bool Overdue(const RecordHeader& entry, std::int64_t now) const;

    // A call by its thread and the moment it began.
    struct CallKey {
        std::uint32_t threadId;
        std::int64_t startTicks;
        bool operator==(const CallKey& other) const {
            return threadId == other.threadId && startTicks == other.startTicks;
        }
    };

    const std::string folder_;
    const std::int64_t ticksPerSecond_;
    Shared shared_;
    TraceOutput output_;
    JournalReader reader_;
    bool recording_ = true;
    JournalPosition waitingAt_;
    std::int64_t waitingSince_ = 0;
    std::int64_t lastHeartbeat_ = 0;
    std::int64_t lastSpaceCheck_ = 0;
    bool lowOnSpace_ = false;
    std::vector<CallKey> told_; // the hanging calls said to hang
};
