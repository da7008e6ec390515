#include "probe/exports/Tracer.h"

#include "probe/capture/PerformanceTicks.h"
#include "ProductVersion.h"
#include "probe/capture/ActiveTrace.h"
#include "probe/capture/CallTable.h"
#include "platform/Immortal.h"
#include "probe/journal/Journal.h"
#include "probe/leftbehind/LeftBehind.h"
#include "passthru/TraceFolderLimit.h"
#include "probe/render/BoundedFolder.h"
#include "probe/render/core/TraceFolderBound.h"
#include "platform/KernelHandle.h"
#include "platform/ProcessCreation.h"
#include "platform/ThisModule.h"
#include "probe/render/TraceFolder.h"
#include "probe/render/TraceRenderer.h"
#include "probe/exports/TracedAdapter.h"
#include "platform/WidePath.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr DWORD CompletionWaitMs = 30000;
// A failed open has two records of its own to write: a renderer that takes
// longer than this is busy with something else, and the failure is not
// held up for it.
constexpr DWORD FailedOpenWaitMs = 2000;

// Everything the trace shares between the calling threads and its renderer.
struct Trace {
    std::string folder;
    std::string journals; // the working files' folder
    std::string baseName;
    SegmentHeader constants = {};
    std::unique_ptr<Journal> journal;
    std::unique_ptr<CallTable> calls;
    KernelHandle wake;
    KernelHandle renderer;
    Completion completion;
};

SrwLock startLock;
bool started = false;
Immortal<Trace> trace;
std::atomic<long> openDevices{0};

SegmentHeader Constants(const std::string& baseName, std::int64_t startTicks) {
    SegmentHeader header = {};
    header.processId = GetCurrentProcessId();
    header.processCreation = ProcessCreation(GetCurrentProcess());
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    header.ticksPerSecond = frequency.QuadPart;
    const std::int64_t nowTicks = PerformanceTicks();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    header.startTicks = startTicks;
    header.startFileTime =
        FileTimeValue(now) - static_cast<std::uint64_t>(TraceClock::Scaled(
                                 nowTicks - startTicks, 10000000, header.ticksPerSecond));
    std::strncpy(header.baseName, baseName.c_str(), sizeof header.baseName - 1);
    return header;
}

// "Windows 10.0 build 19045": the system's own version, not the one a
// program without a manifest is told.
std::string SystemText() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0)
        return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." +
           std::to_string(info.dwMinorVersion) + " build " + std::to_string(info.dwBuildNumber);
}

// A record of the library's own: its kind and texts, at the given moment.
void RecordTexts(Journal* journal, std::uint16_t kind, const std::vector<std::string>& texts,
                 std::int64_t ticks, std::uint32_t present = 0) {
    std::uint32_t size = sizeof(RecordHeader);
    for (const std::string& text : texts)
        size += ItemSize(static_cast<std::uint32_t>(text.size()));
    Journal::Slot slot = journal ? journal->Reserve(size) : Journal::Slot{};
    if (!slot.record)
        return;
    RecordHeader* record = slot.record;
    record->kind = kind;
    record->itemCount = static_cast<std::uint16_t>(texts.size());
    record->threadId = GetCurrentThreadId();
    record->startTicks = record->endTicks = ticks;
    record->present = present;
    record->args[0] = GetCurrentProcessId();
    auto* at = reinterpret_cast<unsigned char*>(record + 1);
    for (const std::string& text : texts)
        at = PutItem(at, ItemType::Text, ItemRole::Note, text.data(),
                     static_cast<std::uint32_t>(text.size()));
    Journal::Commit(slot);
}

} // namespace

void RecordNote(const std::string& text, bool inCall) noexcept {
    try {
        RecordTexts(ActiveJournal(), TraceNoteKind, {text}, PerformanceTicks(),
                    inCall ? NoteInCallBit : 0);
    } catch (...) {
        // not recorded, as when the journal is full
    }
}

namespace {

// Completing other processes' traces is nobody's wait: it has a thread of
// its own, and an end of process in the middle leaves them for the next. It
// starts once the application is past its first moments, when it opens its
// device and is busiest: a program that only looks in briefly is spared it.
constexpr DWORD RecoveryAfterMs = 500;

DWORD WINAPI RecoveryThread(void*) {
    Sleep(RecoveryAfterMs);
    try {
        for (const std::string& note :
             CompleteAllLeftBehind(trace->journals, trace->folder, trace->baseName))
            RecordTexts(ActiveJournal(), TraceNoteKind, {note}, PerformanceTicks());
    } catch (...) {
        // left for the next process
    }
    // After the completions: a trace still to be completed is never removed,
    // and those completed now may be.
    try {
        KeepTraceFolderWithin(trace->folder, trace->journals,
                              FolderLimitBytes(ReadTraceFolderLimitMB()));
    } catch (...) {
        // the next process tries again
    }
    return 0;
}

DWORD WINAPI RenderThread(void*) {
    try {
        TraceRenderer renderer(trace->folder, trace->constants,
                               {*trace->journal, trace->calls.get(), trace->wake.get(),
                                trace->completion, [] { return openDevices.load() > 0; },
                                [] { SetActiveJournal(nullptr); }});
        renderer.Run();
    } catch (...) {
        SetActiveJournal(nullptr); // nothing more can be rendered: stop recording
    }
    return 0;
}

void CompleteFiles(DWORD waitMs) noexcept;

// With no device open the application may end at any moment: a failed open
// is in the files before it returns, like a close.
void AfterCallRecorded() noexcept {
    if (openDevices.load() == 0)
        CompleteFiles(LoadedAdapter() ? CompletionWaitMs : FailedOpenWaitMs);
}

void Start(const std::string& adapter, const std::string& library, std::int64_t startTicks) {
    trace->folder = TraceFolder();
    trace->journals = JournalFolder();
    if (trace->folder.empty() || trace->journals.empty())
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    trace->baseName = TraceName(now);
    trace->constants = Constants(trace->baseName, startTicks);
    trace->journal = std::make_unique<Journal>(trace->journals, trace->constants);
    trace->calls = std::make_unique<CallTable>(trace->journals, trace->constants);
    if (*trace->calls)
        SetActiveCallTable(trace->calls.get());
    else
        trace->calls.reset(); // calls are recorded once they return only
    trace->wake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!trace->wake)
        return;
    trace->journal->SignalPagesWanted(trace->wake.get());
    // The first record: what the header of the readable log shows.
    RecordTexts(trace->journal.get(), TraceStartKind,
                {ModulePath(ThisModule()), PXM_VERSION_TEXT, ModulePath(nullptr), adapter, library,
                 SystemText()},
                startTicks);
    // The renderer runs until the process ends: the library stays loaded.
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&ThisModule), &pinned);
    // Once the process has begun to end, calls are forwarded but neither
    // recorded nor waited for, and the next process completes the trace.
    WatchProcessEnd();
    SetAfterCallRecorded(AfterCallRecorded);
    trace->renderer.reset(CreateThread(nullptr, 0, RenderThread, nullptr, 0, nullptr));
    if (!trace->renderer)
        return;
    SetActiveJournal(trace->journal.get());
    const KernelHandle recovery(CreateThread(nullptr, 0, RecoveryThread, nullptr, 0, nullptr));
}

// Waits until the renderer has everything this process recorded so far in
// the files, or the given time has passed.
void CompleteFiles(DWORD waitMs) noexcept {
    if (ActiveJournal())
        trace->completion.AskAndWait(trace->wake.get(), trace->renderer.get(), waitMs);
}

} // namespace

void StartTrace(const std::string& adapter, const std::string& library,
                std::int64_t startTicks) noexcept {
    SrwGuard guard(startLock);
    if (started)
        return;
    started = true;
    try {
        Start(adapter, library, startTicks);
    } catch (...) {
        SetActiveJournal(nullptr); // no trace: the calls go on untraced
    }
}

void DeviceOpened() noexcept {
    // The renderer touches the journal's pages ahead only while a device is
    // open: now, before the calls that come with it fault on them.
    if (++openDevices == 1)
        if (Journal* journal = ActiveJournal())
            journal->AskForPages();
}

void DeviceClosed() noexcept {
    long open = openDevices.load();
    while (open > 0 && !openDevices.compare_exchange_weak(open, open - 1)) {
    }
    if (open <= 1)
        CompleteFiles(CompletionWaitMs);
}
