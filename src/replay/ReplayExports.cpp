// The fourteen functions an application calls, answered from the recording.
#include "j2534/J2534.h"

#define STUB_EXPORT(name, params)                                                                  \
    extern "C" long WINAPI name params;                                                            \
    extern "C" long WINAPI name params { return ERR_NOT_SUPPORTED; }
#pragma GCC diagnostic ignored "-Wunused-parameter"
J2534_FUNCTIONS(STUB_EXPORT)
