#include "channel/HostEnds.h"

#include <cstdint>
#include <cstdlib>

namespace {

std::string Number(std::uint64_t value) {
    return std::to_string(static_cast<unsigned long long>(value));
}

std::string Value(HANDLE handle) {
    return Number(reinterpret_cast<std::uintptr_t>(handle));
}

HANDLE HandleArgument(const char* text) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 10)));
}

// The application's handle, as a handle of this process's own.
KernelHandle Take(HANDLE application, const char* value) {
    HANDLE own = nullptr;
    if (!DuplicateHandle(application, HandleArgument(value), GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return {};
    return KernelHandle(own);
}

} // namespace

std::string HostArguments(HANDLE requests, HANDLE replies, HANDLE taken) {
    return Number(GetCurrentProcessId()) + " " + Value(requests) + " " + Value(replies) + " " +
           Value(taken);
}

bool TakeHostEnds(int argc, char** argv, HostEnds& ends) {
    if (argc != 5)
        return false;
    const KernelHandle application(
        OpenProcess(PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, std::strtoul(argv[1], nullptr, 10)));
    if (!application)
        return false;
    ends.requests = Take(application.get(), argv[2]);
    ends.replies = Take(application.get(), argv[3]);
    const KernelHandle taken = Take(application.get(), argv[4]);
    // Kept only to wait on: the adapter that runs here has no use for more.
    HANDLE waitable = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), application.get(), GetCurrentProcess(), &waitable,
                        SYNCHRONIZE, FALSE, 0))
        ends.application.reset(waitable);
    if (!ends.requests || !ends.replies || !taken || !ends.application)
        return false;
    return SetEvent(taken.get()) != 0;
}
