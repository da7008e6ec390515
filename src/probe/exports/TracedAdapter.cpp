#include "probe/exports/TracedAdapter.h"

#include "adapter/AdapterLibrary.h"
#include "probe/exports/AdapterLocator.h"
#include "platform/Immortal.h"
#include "probe/exports/LastError.h"
#include "probe/exports/RemoteAdapter.h"
#include "platform/SrwLock.h"

#include <atomic>

namespace {

SrwLock loadLock;
Immortal<TracedAdapter> adapterStorage;
std::atomic<const TracedAdapter*> loaded{nullptr};

// The adapter in a host: of this library's width, unless its library is
// of the other one.
long LoadInHost(const AdapterLocation& location, bool ownWidthFirst, TracedAdapter& adapter) {
    unsigned long windowsError = ERROR_SUCCESS;
    long result = ERR_FAILED;
    if (ownWidthFirst)
        result =
            StartRemoteAdapter(OwnHostProgram(), location.name, location.library, windowsError);
    if (!ownWidthFirst || (result != STATUS_NOERROR && windowsError == ERROR_BAD_EXE_FORMAT))
        result =
            StartRemoteAdapter(OtherHostProgram(), location.name, location.library, windowsError);
    if (result != STATUS_NOERROR)
        return result;
    const bool sameWidth = ownWidthFirst && windowsError == ERROR_SUCCESS;
    const bool bits64 = sizeof(void*) == 8 ? sameWidth : !sameWidth;
    // Where the adapter runs, in the trace's header.
    adapter = {location.name,
               location.library + (bits64 ? " (in a process of its own, 64-bit)"
                                          : " (in a process of its own, 32-bit)"),
               RemoteFunctions(), true};
    return STATUS_NOERROR;
}

long Load(TracedAdapter& adapter) {
    AdapterLocation location;
    if (const long result = LocateAdapter(location); result != STATUS_NOERROR)
        return result;
    if (AdapterInItsOwnProcess())
        return LoadInHost(location, true, adapter);
    J2534Functions functions;
    std::string failure;
    unsigned long windowsError = ERROR_SUCCESS;
    const long result =
        LoadAdapterLibrary(location.name, location.library, functions, failure, windowsError);
    // A library of the other width runs in the host of its width.
    if (windowsError == ERROR_BAD_EXE_FORMAT)
        return LoadInHost(location, false, adapter);
    if (result != STATUS_NOERROR)
        return OwnFailure(result, failure);
    adapter = {location.name, location.library, functions, false};
    return STATUS_NOERROR;
}

} // namespace

const TracedAdapter* LoadedAdapter() noexcept {
    return loaded.load(std::memory_order_acquire);
}

long LoadTracedAdapter(const TracedAdapter*& adapter) noexcept {
    adapter = LoadedAdapter();
    if (adapter)
        return STATUS_NOERROR;
    try {
        SrwGuard guard(loadLock);
        if (!loaded.load())
            if (const long result = Load(*adapterStorage); result != STATUS_NOERROR)
                return result;
        loaded.store(&*adapterStorage, std::memory_order_release);
        adapter = &*adapterStorage;
        return STATUS_NOERROR;
    } catch (...) {
        SetOwnError("BUSPEEK_PROBE: out of memory while loading the adapter");
        return ERR_FAILED;
    }
}
