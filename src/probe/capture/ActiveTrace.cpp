#include "probe/capture/ActiveTrace.h"

#include "probe/capture/CallTable.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<Journal*> active{nullptr};
std::atomic<CallTable*> callTable{nullptr}; // once set, for good
std::atomic<void (*)() noexcept> afterRecorded{nullptr};

using ShutdownQuery = BOOLEAN(WINAPI*)();
std::atomic<ShutdownQuery> shutdownInProgress{nullptr};

bool ProcessEnding() noexcept {
    const ShutdownQuery query = shutdownInProgress.load(std::memory_order_relaxed);
    return query && query();
}

} // namespace

Journal* ActiveJournal() noexcept {
    Journal* journal = active.load(std::memory_order_acquire);
    return journal && !ProcessEnding() ? journal : nullptr;
}

CallTable* ActiveCallTable() noexcept {
    return ActiveJournal() ? callTable.load(std::memory_order_acquire) : nullptr;
}

void CallReturned(int& heldSlot) noexcept {
    if (CallTable* calls = callTable.load(std::memory_order_acquire))
        calls->Release(heldSlot);
}

void CallRecorded() noexcept {
    if (const auto after = afterRecorded.load(std::memory_order_acquire))
        after();
}

void SetActiveJournal(Journal* journal) noexcept {
    active.store(journal, std::memory_order_release);
}

void SetActiveCallTable(CallTable* calls) noexcept {
    callTable.store(calls, std::memory_order_release);
}

void SetAfterCallRecorded(void (*after)() noexcept) noexcept {
    afterRecorded.store(after, std::memory_order_release);
}

void WatchProcessEnd() noexcept {
    shutdownInProgress.store(reinterpret_cast<ShutdownQuery>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress"))));
}
