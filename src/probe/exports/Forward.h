#pragma once

#include "probe/capture/FaultObserver.h"
#include "probe/exports/LastError.h"
#include "probe/exports/TracedAdapter.h"

// The answers of calls that can't reach the adapter.
long NoAdapterLoaded(long code) noexcept;
long NotProvided(const TracedAdapter& adapter, const char* function) noexcept;

// Calls the adapter's function with the caller's own arguments and gives back
// exactly what it returned. whenNoAdapter answers a call made before any
// PassThruOpen loaded the adapter. start: the call's own, should the adapter
// never return from it.
template <typename Fn, typename... Args>
long Forward(const CallStart& start, Fn J2534Functions::*function, J2534Function id,
             const char* name, long whenNoAdapter, Args... args) noexcept {
    const TracedAdapter* adapter = LoadedAdapter();
    if (!adapter)
        return NoAdapterLoaded(whenNoAdapter);
    const Fn call = adapter->functions.*function;
    if (!call)
        return NotProvided(*adapter, name);
    long result;
    {
        const InsideAdapter inside(id, start);
        result = call(args...);
    }
    if (result != STATUS_NOERROR && !adapter->remote)
        NoteAdapterError();
    return result;
}
