#include "probe/capture/FaultObserver.h"

#include "adapter/ExceptionFault.h"
#include "probe/capture/PerformanceTicks.h"
#include "probe/journal/Journal.h"
#include "platform/ThreadValue.h"
#include "probe/capture/core/ReturnAddress.h"
#include "probe/capture/ActiveTrace.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// An adapter that raises exceptions in a loop must not fill the journal.
constexpr long MaxFaultsRecorded = 64;

// The call each thread is inside the adapter with, if any.
const ThreadValue insideMark;
std::atomic<bool> installed{false};

using ModuleName = char[MAX_PATH];

// The adapter's image, known before the observer is installed, so that a
// fault in it is named without asking the loader or taking stack.
struct AdapterImage {
    std::uintptr_t base = 0;
    std::uintptr_t size = 0;
    std::uintptr_t codeStart = 0; // its executable sections, first to last
    std::uintptr_t codeSize = 0;
    ModuleName name = "";

    bool Holds(std::uintptr_t address) const { return address - base < size; }
    bool HoldsCode(std::uintptr_t address) const { return address - codeStart < codeSize; }
};
AdapterImage adapterImage;

// The modules loaded when the observer was installed, so that an exception
// raised outside the adapter (a C++ throw in the system's RaiseException, a
// fault in the C runtime) is named without the loader: asking it inside the
// handler waits for the loader lock, which a thread starting up may hold
// while it waits for a lock the adapter holds on this very thread. Modules
// loaded later are shown by address only.
struct KnownModule {
    std::uintptr_t base;
    std::uintptr_t size;
    char name[64];
};
constexpr std::size_t MaxKnownModules = 512;
KnownModule knownModules[MaxKnownModules];
std::atomic<std::size_t> knownModuleCount{0}; // set once the table is filled

const KnownModule* KnownModuleHolding(std::uintptr_t address) {
    const std::size_t count = knownModuleCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
        if (address - knownModules[i].base < knownModules[i].size)
            return &knownModules[i];
    return nullptr;
}
std::atomic<long> faultsSeen{0};
std::atomic<std::uint64_t> unrecorded{0};

// Informational and warning codes are the debugger's and the runtime's
// business (OutputDebugString, thread names, breakpoints); C++ exceptions
// thrown by GCC's runtime have a success severity but are exceptions all
// the same.
bool Recordable(DWORD code) {
    constexpr DWORD GccThrow = 0x20474343;
    return (code & 0xC0000000) == 0xC0000000 || code == GccThrow;
}

HMODULE ModuleHolding(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

// A module's file name, without its folder.
void NameOf(HMODULE module, ModuleName& name) {
    name[0] = '\0';
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    const wchar_t* file = path;
    for (const wchar_t* at = path; *at; ++at)
        if (*at == L'\\' || *at == L'/')
            file = at + 1;
    if (WideCharToMultiByte(CP_UTF8, 0, file, -1, name, MAX_PATH, nullptr, nullptr) == 0)
        name[0] = '\0';
}

// The loader mapped the image: its headers are as the loader checked them.
void KnowImage(HMODULE module, AdapterImage& image) {
    const auto base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    image.base = reinterpret_cast<std::uintptr_t>(module);
    image.size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    std::uintptr_t start = image.size, end = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE))
            continue;
        start = std::min<std::uintptr_t>(start, section->VirtualAddress);
        end = std::max<std::uintptr_t>(end, section->VirtualAddress + section->Misc.VirtualSize);
    }
    end = std::min(end, image.size);
    if (start < end) {
        image.codeStart = image.base + start;
        image.codeSize = end - start;
    }
}

// Where the adapter's code led to an exception raised in another module (a
// C++ throw in the system's RaiseException, a fault in the C runtime): the
// innermost return address on the stack that lies in the adapter's image.
#if defined(__x86_64__)
std::uint64_t CallerOffset(std::uintptr_t, std::uintptr_t) {
    void* frames[48];
    const USHORT count = RtlCaptureStackBackTrace(0, 48, frames, nullptr);
    for (USHORT i = 0; i < count; ++i)
        if (const auto at = reinterpret_cast<std::uintptr_t>(frames[i]); adapterImage.Holds(at))
            return at - adapterImage.base;
    return 0;
}
#else
// 32-bit code has no unwind tables and adapters seldom keep frame pointers,
// so the stack itself is read, from the exception up to the call's mark:
// the first word that points just past a call instruction in the adapter's
// code.
constexpr std::uintptr_t MaxStackRead = 64 * 1024;

std::uint64_t CallerOffset(std::uintptr_t stack, std::uintptr_t mark) {
    constexpr std::uintptr_t Word = sizeof(std::uintptr_t);
    const std::uintptr_t end = std::min(mark, stack + MaxStackRead);
    for (std::uintptr_t at = stack; at + Word <= end; at += Word) {
        const std::uintptr_t value = *reinterpret_cast<const std::uintptr_t*>(at);
        if (adapterImage.HoldsCode(value) &&
            FollowsCall(reinterpret_cast<const unsigned char*>(value),
                        value - adapterImage.codeStart))
            return value - adapterImage.base;
    }
    return 0;
}
#endif

// One fault record, with no heap: the exception may be a corrupted heap.
void WriteFault(const FaultFields& fault, std::uintptr_t function, const char* module,
                const char* caller) {
    Journal* journal = ActiveJournal();
    if (!journal)
        return;
    const auto moduleLength = static_cast<std::uint32_t>(std::strlen(module));
    const auto callerLength = static_cast<std::uint32_t>(std::strlen(caller));
    const std::uint32_t size = sizeof(RecordHeader) + ItemSize(sizeof fault) +
                               ItemSize(moduleLength) + ItemSize(callerLength);
    Journal::Slot slot = journal->Reserve(size);
    if (!slot.record)
        return;
    RecordHeader* record = slot.record;
    record->kind = TraceFaultKind;
    record->itemCount = 3;
    record->threadId = GetCurrentThreadId();
    record->startTicks = record->endTicks = PerformanceTicks();
    record->args[0] = static_cast<std::uint32_t>(function);
    record->present = 1;
    auto* at = reinterpret_cast<unsigned char*>(record + 1);
    at = PutItem(at, ItemType::Fault, {}, &fault, sizeof fault);
    at = PutItem(at, ItemType::Text, ItemRole::Module, module, moduleLength);
    PutItem(at, ItemType::Text, ItemRole::Caller, caller, callerLength);
    Journal::Commit(slot);
}

// Where the adapter's code led to an exception raised elsewhere.
// stack: the thread's stack pointer at the exception; mark: the call's.
void WriteFaultOutside(FaultFields& fault, std::uintptr_t function, std::uintptr_t stack,
                       std::uintptr_t mark) {
    const KnownModule* module = KnownModuleHolding(fault.address);
    fault.moduleOffset = module ? fault.address - module->base : 0;
    fault.callerOffset = CallerOffset(stack, mark);
    WriteFault(fault, function, module ? module->name : "",
               fault.callerOffset ? adapterImage.name : "");
}

void RecordFault(const EXCEPTION_RECORD& exception, std::uintptr_t function, std::uintptr_t stack,
                 std::uintptr_t mark) {
    if (!ActiveJournal())
        return;
    if (faultsSeen.fetch_add(1) >= MaxFaultsRecorded) {
        ++unrecorded;
        return;
    }
    FaultFields fault = FaultOf(exception);
    if (adapterImage.Holds(fault.address)) {
        fault.moduleOffset = fault.address - adapterImage.base;
        WriteFault(fault, function, adapterImage.name, "");
    } else if (fault.code == EXCEPTION_STACK_OVERFLOW) {
        WriteFault(fault, function, "", "");
    } else {
        WriteFaultOutside(fault, function, stack, mark);
    }
}

std::uintptr_t StackPointer(const CONTEXT& context) {
#if defined(__x86_64__)
    return context.Rsp;
#else
    return context.Esp;
#endif
}

// Runs first among the vectored handlers and always lets the search go on:
// the application's own handlers, and the adapter's, see every exception
// exactly as before. The thread's last error is kept as the fault left it.
LONG CALLBACK Observe(EXCEPTION_POINTERS* pointers) {
    const DWORD lastError = GetLastError();
    auto* const inside = static_cast<InsideAdapter*>(insideMark.Get());
    if (inside && pointers && pointers->ExceptionRecord && pointers->ContextRecord &&
        inside->Holds(StackPointer(*pointers->ContextRecord)) &&
        Recordable(pointers->ExceptionRecord->ExceptionCode)) {
        // An exception while recording one is not the adapter's.
        insideMark.Set(nullptr);
        RecordFault(*pointers->ExceptionRecord, static_cast<std::uintptr_t>(inside->Function()),
                    StackPointer(*pointers->ContextRecord),
                    reinterpret_cast<std::uintptr_t>(inside));
        insideMark.Set(inside);
    }
    SetLastError(lastError);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

namespace {

// Once, before the handler is installed.
void KnowLoadedModules() {
    HMODULE modules[MaxKnownModules];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes))
        return;
    const std::size_t count = std::min<std::size_t>(bytes / sizeof(HMODULE), MaxKnownModules);
    std::size_t known = 0;
    for (std::size_t i = 0; i < count; ++i) {
        MODULEINFO info;
        if (!GetModuleInformation(GetCurrentProcess(), modules[i], &info, sizeof info))
            continue;
        KnownModule& module = knownModules[known++];
        module.base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
        module.size = info.SizeOfImage;
        ModuleName name;
        NameOf(modules[i], name);
        std::snprintf(module.name, sizeof module.name, "%s", name);
    }
    knownModuleCount.store(known, std::memory_order_release);
}

} // namespace

void ObserveFaults(const void* adapterCode) noexcept {
    if (!insideMark || installed.exchange(true))
        return;
    KnowLoadedModules();
    if (const HMODULE adapter = ModuleHolding(adapterCode)) {
        KnowImage(adapter, adapterImage);
        NameOf(adapter, adapterImage.name);
    }
    // Never removed: the library is pinned, and a thread may be inside the
    // adapter until the process ends.
    AddVectoredExceptionHandler(1, Observe);
}

#if !defined(__x86_64__)
namespace {

// Asked first as the system looks for a handler, and it handles nothing;
// asked again as a handler further out unwinds the thread past the call.
EXCEPTION_DISPOSITION __cdecl PassedByUnwind(EXCEPTION_RECORD* exception, void* frame, CONTEXT*,
                                             void*) {
    if (exception && (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)))
        static_cast<InsideAdapter::HandlerFrame*>(frame)->mark->Unwound();
    return ExceptionContinueSearch;
}

} // namespace
#endif

// A mark left by a call that an unwind carried out of the adapter is simply
// replaced: that call is over.
InsideAdapter::InsideAdapter(J2534Function function, const CallStart& start) noexcept
    : function_(function), start_(start), self_(this) {
    insideMark.Set(this);
#if !defined(__x86_64__)
    frame_.handler = reinterpret_cast<const void*>(&PassedByUnwind);
    frame_.mark = this;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(frame_.next) : : "memory");
    __asm__ volatile("movl %0, %%fs:0" : : "r"(&frame_) : "memory");
#endif
}

InsideAdapter::~InsideAdapter() {
#if !defined(__x86_64__)
    __asm__ volatile("movl %0, %%fs:0" : : "r"(frame_.next) : "memory");
#endif
    self_.store(nullptr, std::memory_order_relaxed);
    insideMark.Set(nullptr);
}

// The unwind goes on to the application's handler, past this frame: the
// call is over without a return, and what the thread raises from now on is
// not the adapter's.
void InsideAdapter::Unwound() noexcept {
    const DWORD lastError = GetLastError();
    self_.store(nullptr, std::memory_order_relaxed);
    if (insideMark.Get() == this)
        insideMark.Set(nullptr);
    CaptureUnwound(function_, start_);
    SetLastError(lastError);
}

// Inside the call, the stack grows below this object; once an unwind took
// the thread back above it, the mark is stale, and the memory it names may
// hold anything since.
bool InsideAdapter::Holds(std::uintptr_t stack) const {
    return stack < reinterpret_cast<std::uintptr_t>(this) &&
           self_.load(std::memory_order_relaxed) == this;
}

std::uint64_t TakeUnrecordedFaults() noexcept {
    return unrecorded.exchange(0);
}
