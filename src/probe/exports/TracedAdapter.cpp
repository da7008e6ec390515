#include "probe/exports/TracedAdapter.h"

#include "probe/exports/AdapterLocator.h"
#include "probe/exports/Immortal.h"
#include "probe/exports/LastError.h"
#include "probe/exports/ThisModule.h"
#include "platform/SrwLock.h"

#include <atomic>
#include <utility>

namespace {

SrwLock loadLock;
Immortal<TracedAdapter> adapterStorage;
std::atomic<const TracedAdapter*> loaded{nullptr};

// Frees a library that turned out not to be usable.
struct LibraryHandle {
    HMODULE module;
    ~LibraryHandle() {
        if (module)
            FreeLibrary(module);
    }
    HMODULE release() { return std::exchange(module, nullptr); }
};

std::string WindowsErrorText(DWORD error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n' ||
                                trimmed.back() == ' ' || trimmed.back() == '.'))
        trimmed.pop_back();
    return trimmed + " (" + std::to_string(error) + ")";
}

long Load(TracedAdapter& adapter) {
    AdapterLocation location;
    if (const long result = LocateAdapter(location); result != STATUS_NOERROR)
        return result;
    const std::string named = "Adapter '" + location.name + "'";
    // Adapters rely on this flag: the DLLs they load as they start are looked
    // for in the adapter's own folder first. Later in the search order come
    // the current folder and PATH, as for any DLL the application loads.
    LibraryHandle library{
        LoadLibraryExA(location.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)};
    if (!library.module)
        return OwnFailure(ERR_DEVICE_NOT_CONNECTED,
                          "Cannot load " + named + ": " + WindowsErrorText(GetLastError()));
    if (library.module == ThisModule())
        return OwnFailure(ERR_FAILED, named + " is BUSPEEK_PROBE itself: choose another");
    J2534Functions functions;
    ResolveJ2534Functions(library.module, functions);
    if (!functions.PassThruOpen)
        return OwnFailure(ERR_FAILED, named + " has no PassThruOpen: not a J2534 library");
    library.release();
    adapter = {location.name, location.library, functions};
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
