#include "probe/exports/Forward.h"

#include <cstdio>

long NoAdapterLoaded(long code) noexcept {
    return OwnFailure(code, "BUSPEEK_PROBE: no device open: call PassThruOpen first");
}

long NotProvided(const TracedAdapter& adapter, const char* function) noexcept {
    char text[PassThruTextSize];
    std::snprintf(text, sizeof text, "Adapter '%s' does not provide %s", adapter.name.c_str(),
                  function);
    return OwnFailure(ERR_NOT_SUPPORTED, text);
}
