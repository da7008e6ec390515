#pragma once

#include "probe/TraceRecord.h"

#include <cstdint>

// Watches the exceptions raised on threads while they are inside the
// adapter and records each in the journal the moment it is raised, before
// any handler runs: a crash in the adapter leaves its name behind. It only
// looks: every exception goes on to the handlers it would have met anyway.

// Installs the observer, once, for the adapter whose image holds
// adapterCode; the library must stay loaded from then on.
void ObserveFaults(const void* adapterCode) noexcept;

// Marks the calling thread as inside the adapter's function while it lives.
class InsideAdapter {
public:
    explicit InsideAdapter(J2534Function function) noexcept;
    ~InsideAdapter();
    InsideAdapter(const InsideAdapter&) = delete;
    InsideAdapter& operator=(const InsideAdapter&) = delete;

private:
    void* previous_;
};

// Exceptions seen beyond the number recorded, since the last time this was
// asked.
std::uint64_t TakeUnrecordedFaults() noexcept;
