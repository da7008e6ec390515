#pragma once

#include <cstdint>

// What an exception record said, as a trace keeps it (a Fault item) and the
// adapter's host tells it. access is 0 (read), 1 (write) or 8 (execute) for
// an access violation, NoAccess otherwise; moduleOffset counts from the base
// of the module that holds the address (its file name a Module text). When
// that module is not the adapter's, callerOffset is the adapter's code that
// led there, the innermost of its frames on the stack (its file name a
// Caller text), or 0.
struct FaultFields {
    std::uint32_t code;
    std::uint32_t access;
    std::uint64_t address;
    std::uint64_t accessAddress;
    std::uint64_t moduleOffset;
    std::uint64_t callerOffset;
};
constexpr std::uint32_t NoAccess = 0xFFFFFFFF;
