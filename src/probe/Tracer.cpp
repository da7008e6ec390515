#include "probe/Tracer.h"

#include "ProductVersion.h"
#include "probe/Journal.h"
#include "probe/KernelHandle.h"
#include "probe/ThisModule.h"
#include "probe/TraceFolder.h"
#include "probe/TraceRenderer.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace {

constexpr DWORD CompletionWaitMs = 30000;

// Everything the trace shares between the calling threads and its renderer.
struct Trace {
    std::string folder;
    std::string baseName;
    SegmentHeader constants = {};
    std::unique_ptr<Journal> journal;
    KernelHandle wake;
    Completion completion;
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
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    header.ticksPerSecond = frequency.QuadPart;
    const std::int64_t nowTicks = PerformanceTicks();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    header.startTicks = startTicks;
    header.startFileTime =
        ToInteger(now) -
        static_cast<std::uint64_t>((nowTicks - startTicks) * 10000000 / header.ticksPerSecond);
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

DWORD WINAPI RenderThread(void*) {
    try {
        RenderLeftBehind(trace.folder);
        TraceRenderer renderer(trace.folder, trace.constants,
                               {*trace.journal, trace.wake.get(), trace.completion,
                                [] { return openDevices.load() > 0; },
                                [] { active.store(nullptr); }});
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
    if (active.load())
        trace.completion.AskAndWait(trace.wake.get(), CompletionWaitMs);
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
