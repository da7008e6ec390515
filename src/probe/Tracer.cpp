#include "probe/Tracer.h"

#include "ProductVersion.h"
#include "probe/Journal.h"
#include "probe/KernelHandle.h"
#include "probe/ThisModule.h"
#include "probe/TraceFiles.h"
#include "probe/TraceFolder.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace {

constexpr DWORD RenderEveryMs = 100;
constexpr DWORD CompletionWaitMs = 30000;
// A renderer that is behind writes as it goes rather than holding it all.
constexpr std::size_t FlushAtBytes = 1 << 20;
constexpr std::uint64_t SpareCheckEvery = 1024;

// Everything the trace shares between the calling threads and its renderer.
struct Trace {
    std::string folder;
    std::string baseName;
    SegmentHeader constants = {};
    std::unique_ptr<Journal> journal;
    KernelHandle wake;
    SrwLock completionLock;
    CONDITION_VARIABLE completionChanged = CONDITION_VARIABLE_INIT;
    std::uint64_t completionsAsked = 0;
    std::uint64_t completionsDone = 0;
};

SrwLock startLock;
bool started = false;
Trace trace;
std::atomic<Journal*> active{nullptr};
std::atomic<long> openDevices{0};

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

std::uint64_t ToInteger(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

SegmentHeader Constants(const std::string& baseName, std::int64_t startTicks) {
    SegmentHeader header = {};
    header.processId = GetCurrentProcessId();
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        header.processCreation = ToInteger(created);
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&counter);
    header.ticksPerSecond = counter.QuadPart;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    header.startTicks = startTicks;
    header.startFileTime =
        ToInteger(now) - static_cast<std::uint64_t>((counter.QuadPart - startTicks) * 10000000 /
                                                    header.ticksPerSecond);
    std::strncpy(header.baseName, baseName.c_str(), sizeof header.baseName - 1);
    return header;
}

// The first record: what the header of the readable log shows.
void RecordStart(Journal& journal, const std::string& adapter, const std::string& library) {
    const std::string texts[] = {ModulePath(ThisModule()), PXM_VERSION_TEXT, ModulePath(nullptr),
                                 adapter, library};
    std::uint32_t size = sizeof(RecordHeader);
    for (const std::string& text : texts)
        size += sizeof(ItemHeader) + Padded(static_cast<std::uint32_t>(text.size()));
    const Journal::Slot slot = journal.Reserve(size);
    if (!slot.record)
        return;
    RecordHeader* record = slot.record;
    record->kind = TraceStartKind;
    record->itemCount = 5;
    record->threadId = GetCurrentThreadId();
    record->startTicks = record->endTicks = trace.constants.startTicks;
    record->args[0] = GetCurrentProcessId();
    auto* at = reinterpret_cast<unsigned char*>(record + 1);
    for (const std::string& text : texts) {
        const ItemHeader item = {static_cast<std::uint16_t>(ItemType::Text),
                                 static_cast<std::uint16_t>(ItemRole::Note),
                                 static_cast<std::uint32_t>(text.size())};
        std::memcpy(at, &item, sizeof item);
        std::memcpy(at + sizeof item, text.data(), text.size());
        at += sizeof item + Padded(item.length);
    }
    Journal::Commit(slot);
}

std::int64_t Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

class Renderer {
public:
    Renderer() : output_(trace.folder + trace.baseName, trace.constants), reader_(*trace.journal) {}

    void Run() {
        std::int64_t lastSpaceCheck = 0;
        for (;;) {
            WaitForSingleObject(trace.wake.get(), RenderEveryMs);
            PrepareSpare();
            RenderAvailable();
            if (recording_ && Now() - lastSpaceCheck > trace.constants.ticksPerSecond) {
                lastSpaceCheck = Now();
                if (!EnoughFreeSpace(trace.folder))
                    StopRecording("Recording stopped: less than 512 MB free on the trace's disk.");
            }
            if (!output_.Flush() && recording_)
                StopRecording("Recording stopped: the trace files could not be written.");
            AnswerCompletion();
        }
    }

private:
    void RenderAvailable() {
        for (std::uint64_t count = 1; const RecordHeader* record = reader_.Next(); ++count) {
            // A long backlog must not keep the writers waiting for a spare.
            if (count % SpareCheckEvery == 0)
                PrepareSpare();
            output_.Render(*record);
            if (output_.Buffered() > FlushAtBytes && !output_.Flush() && recording_)
                StopRecording("Recording stopped: the trace files could not be written.");
        }
        if (const std::uint64_t lost = trace.journal->TakeLost())
            output_.Note(Now(), std::to_string(lost) +
                                    " calls not recorded: " + trace.journal->Problem() + ".");
    }

    static void PrepareSpare() {
        if (openDevices.load() > 0)
            trace.journal->PrepareSpare();
    }

    void StopRecording(const std::string& why) {
        recording_ = false;
        trace.journal->Stop();
        active.store(nullptr);
        RenderAvailable();
        output_.Note(Now(), why);
        Complete();
    }

    // Once everything recorded is in the files, the journal goes.
    bool Complete() {
        const JournalPosition end = reader_.Position();
        if (!(end == trace.journal->End()))
            return false;
        if (output_.Complete() && trace.journal->Restart(end, output_.TextSize(),
                                                         output_.PcapSize(), output_.Interfaces()))
            reader_.Reset();
        return true;
    }

    void AnswerCompletion() {
        for (;;) {
            std::uint64_t asked = 0;
            {
                SrwGuard guard(trace.completionLock);
                asked = trace.completionsAsked;
                if (trace.completionsDone >= asked)
                    return;
            }
            RenderAvailable();
            if (recording_ && !Complete()) {
                Sleep(1); // a record another thread is still writing
                continue;
            }
            {
                SrwGuard guard(trace.completionLock);
                trace.completionsDone = asked;
            }
            WakeAllConditionVariable(&trace.completionChanged);
        }
    }

    TraceOutput output_;
    JournalReader reader_;
    bool recording_ = true;
};

DWORD WINAPI RenderThread(void*) {
    try {
        RenderLeftBehind(trace.folder);
        Renderer renderer;
        renderer.Run();
    } catch (...) {
        active.store(nullptr); // nothing more can be rendered: stop recording
    }
    return 0;
}

void Start(const std::string& adapter, const std::string& library, std::int64_t startTicks) {
    trace.folder = TraceFolder();
    if (trace.folder.empty())
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    trace.baseName = TraceName(now);
    trace.constants = Constants(trace.baseName, startTicks);
    trace.journal = std::make_unique<Journal>(trace.folder, trace.constants);
    trace.wake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!trace.wake)
        return;
    trace.journal->SignalSpareTaken(trace.wake.get());
    RecordStart(*trace.journal, adapter, library);
    // The renderer runs until the process ends: the library stays loaded.
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&ThisModule), &pinned);
    const KernelHandle thread(CreateThread(nullptr, 0, RenderThread, nullptr, 0, nullptr));
    if (!thread)
        return;
    active.store(trace.journal.get());
}

// Waits until the renderer has everything recorded so far in the files.
void CompleteFiles() noexcept {
    if (!active.load())
        return;
    SrwGuard guard(trace.completionLock);
    const std::uint64_t asked = ++trace.completionsAsked;
    SetEvent(trace.wake.get());
    while (trace.completionsDone < asked)
        if (!SleepConditionVariableSRW(&trace.completionChanged, trace.completionLock.Native(),
                                       CompletionWaitMs, 0))
            break;
}

} // namespace

Journal* ActiveJournal() noexcept {
    return active.load(std::memory_order_acquire);
}

void StartTrace(const std::string& adapter, const std::string& library,
                std::int64_t startTicks) noexcept {
    SrwGuard guard(startLock);
    if (started)
        return;
    started = true;
    try {
        Start(adapter, library, startTicks);
    } catch (...) {
        active.store(nullptr); // no trace: the calls go on untraced
    }
}

void DeviceOpened() noexcept {
    ++openDevices;
}

void DeviceClosed() noexcept {
    if (--openDevices == 0)
        CompleteFiles();
}

void CallRecorded() noexcept {
    if (openDevices.load() == 0)
        CompleteFiles();
}
