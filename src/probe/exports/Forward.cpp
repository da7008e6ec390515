#include "probe/exports/Forward.h"

#include "j2534/ErrorText.h"

long NoAdapterLoaded(long code) noexcept {
    return OwnFailure(code, "BUSPEEK_PROBE: no device open: call PassThruOpen first");
}

long NotProvided(const TracedAdapter& adapter, const char* function) noexcept {
    try {
        // The function first: the adapter's name gives way.
        return OwnFailure(ERR_NOT_SUPPORTED, OwnErrorText({{std::string(function)},
                                                           {" not provided by adapter '"},
                                                           {adapter.name, 0, Cut::Middle},
                                                           {"'"}}));
    } catch (...) {
        return OwnFailure(ERR_NOT_SUPPORTED, "BUSPEEK_PROBE: the adapter lacks this function");
    }
}
