#pragma once

#include "probe/journal/core/TraceRecord.h"

#include <atomic>
#include <cstdint>

// Watches the exceptions raised on threads while they are inside the
// adapter and records each in the journal the moment it is raised, before
// any handler runs: a crash in the adapter leaves its name behind. It only
// looks: every exception goes on to the handlers it would have met anyway.

// Installs the observer, once, for the adapter whose image holds
// adapterCode; the library must stay loaded from then on.
void ObserveFaults(const void* adapterCode) noexcept;

// Marks the calling thread as inside the adapter's function while it lives.
// The mark lives on the call's stack: an application that catches the
// adapter's fault with its own handler may unwind past it without ending it,
// and a mark whose frame is gone from the stack is no longer the thread's.
class InsideAdapter {
public:
    explicit InsideAdapter(J2534Function function) noexcept;
    ~InsideAdapter();
    InsideAdapter(const InsideAdapter&) = delete;
    InsideAdapter& operator=(const InsideAdapter&) = delete;

    // Whether a thread whose stack pointer is at stack is inside this call.
    bool Holds(std::uintptr_t stack) const;
    J2534Function Function() const { return function_; }

private:
    const J2534Function function_;
    // this while the call is inside the adapter; stored for good even as
    // the object goes, for the observer to see
    std::atomic<const InsideAdapter*> self_;
};

// Exceptions seen beyond the number recorded, since the last time this was
// asked.
std::uint64_t TakeUnrecordedFaults() noexcept;
