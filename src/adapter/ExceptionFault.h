#pragma once

#include "adapter/core/Fault.h"

#include <windows.h>

#include <cstdint>

// What a trace says of an exception: its code, where it was raised and, for
// an access violation, what was touched. Where in a module is the caller's.
inline FaultFields FaultOf(const EXCEPTION_RECORD& exception) {
    FaultFields fault = {};
    fault.code = exception.ExceptionCode;
    fault.address = reinterpret_cast<std::uintptr_t>(exception.ExceptionAddress);
    fault.access = NoAccess;
    if (fault.code == EXCEPTION_ACCESS_VIOLATION && exception.NumberParameters >= 2) {
        fault.access = static_cast<std::uint32_t>(exception.ExceptionInformation[0]);
        fault.accessAddress = exception.ExceptionInformation[1];
    }
    return fault;
}
