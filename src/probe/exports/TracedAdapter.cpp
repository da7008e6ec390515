#include "probe/exports/TracedAdapter.h"

#include "probe/exports/AdapterLibrary.h"
#include "probe/exports/AdapterLocator.h"
#include "probe/exports/Immortal.h"
#include "probe/exports/LastError.h"
#include "probe/exports/RemoteAdapter.h"
#include "platform/SrwLock.h"

#include <atomic>

namespace {

SrwLock loadLock;
Immortal<TracedAdapter> adapterStorage;
std::atomic<const TracedAdapter*> loaded{nullptr};

long Load(TracedAdapter& adapter) {
    AdapterLocation location;
    if (const long result = LocateAdapter(location); result != STATUS_NOERROR)
        return result;
    if (AdapterInItsOwnProcess()) {
        if (const long result = StartRemoteAdapter(location.name, location.library);
            result != STATUS_NOERROR)
            return result;
        adapter = {location.name, location.library + " (in a process of its own)",
                   RemoteFunctions(), true};
        return STATUS_NOERROR;
    }
    const std::string named = "Adapter '" + location.name + "'";
    J2534Functions functions;
    std::string failure;
    if (const long result = LoadAdapterLibrary(named, location.library, functions, failure);
        result != STATUS_NOERROR)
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
