#pragma once

#include "probe/capture/Capture.h"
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
// On 32-bit Windows the mark is also a handler frame of the system's chain,
// which such an unwind passes through: the call is recorded as taken over
// by the application's handler then, and its mark ends.
class InsideAdapter {
public:
    InsideAdapter(J2534Function function, const CallStart& start) noexcept;
    ~InsideAdapter();
    InsideAdapter(const InsideAdapter&) = delete;
    InsideAdapter& operator=(const InsideAdapter&) = delete;

    // Whether a thread whose stack pointer is at stack is inside this call.
    bool Holds(std::uintptr_t stack) const;
    J2534Function Function() const { return function_; }
    // The application's handler is unwinding the thread past the call.
    void Unwound() noexcept;

#if !defined(__x86_64__)
    // The system's frame record; its handler finds the mark from it.
    struct HandlerFrame {
        HandlerFrame* next;
        const void* handler;
        InsideAdapter* mark;
    };

private:
    HandlerFrame frame_;
#else
private:
#endif
    const J2534Function function_;
    const CallStart& start_;
    // this while the call is inside the adapter; stored for good even as
    // the object goes, for the observer to see
    std::atomic<const InsideAdapter*> self_;
};

// Exceptions seen beyond the number recorded, since the last time this was
// asked.
std::uint64_t TakeUnrecordedFaults() noexcept;
