#pragma once

#include "j2534/J2534.h"

#include <string>

// The adapter that BUSPEEK_PROBE traces, loaded once per process and kept
// until the process ends.
struct TracedAdapter {
    std::string name;
    std::string library;
    J2534Functions functions;
    // Run in a host of its own: its functions make each call there, and
    // say themselves which failures are the adapter's.
    bool remote = false;
};

// The loaded adapter, or null while none is.
const TracedAdapter* LoadedAdapter() noexcept;

// Loads the adapter unless it already is; on failure returns the J2534 code
// for PassThruOpen with the library's own error text set.
long LoadTracedAdapter(const TracedAdapter*& adapter) noexcept;
