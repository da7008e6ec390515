#include "probe/capture/Readable.h"

#include "platform/ThreadValue.h"

#include <cstdint>

namespace {

constexpr DWORD Readings = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The region this thread found readable last. Applications pass the same
// buffers call after call, and asking the system costs a microsecond: a
// buffer inside it is taken as readable still. Memory freed since would have
// been as bad for the adapter, which reads the same messages.
const ThreadValue lastBegin;
const ThreadValue lastEnd;

std::uintptr_t Value(const ThreadValue& value) {
    return reinterpret_cast<std::uintptr_t>(value.Get());
}

} // namespace

bool Readable(const void* address, std::size_t size) noexcept {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = at + size;
    if (!address || end < at)
        return false;
    if (at >= Value(lastBegin) && end <= Value(lastEnd))
        return true;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (!VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) ||
            region.State != MEM_COMMIT || !(region.Protect & Readings) ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
            return false;
        const auto begin = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        at = begin + region.RegionSize;
        lastBegin.Set(reinterpret_cast<void*>(begin));
        lastEnd.Set(reinterpret_cast<void*>(at));
    }
    return true;
}
