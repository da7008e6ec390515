// A trace's pcapng file as the live capture reads it while it is written:
// the file handed over in growing pieces, the stream made of it read back.
// Whatever the file holds, the stream is well formed, and the same however
// the file grew.
#include "live/core/TraceFollower.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The stream made of the file, and how much damage was found in it.
std::string Follow(const unsigned char* data, std::size_t size, std::size_t chunk,
                   std::uint64_t* damage = nullptr) {
    std::string out;
    LiveStream stream(out);
    TraceFollower follower("fuzz 1");
    for (std::size_t written = 0;;) {
        written = chunk ? std::min(size, written + chunk) : size;
        const auto at = static_cast<std::size_t>(follower.Offset());
        // A copy of what is written so far, so that reading past it shows.
        const std::vector<unsigned char> visible(data + at, data + written);
        follower.Take(visible.data(), visible.size(), stream, 0);
        if (written != size)
            continue;
        if (damage)
            *damage = follower.Damage();
        return out;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string whole = Follow(data, size, 0);
    const std::size_t chunk = size ? 1 + data[0] % 64 : 1;
    if (Follow(data, size, chunk) != whole)
        std::abort();
    // The stream read as a trace: no damage in it.
    std::uint64_t damage = 0;
    Follow(reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), 0, &damage);
    if (damage != 0)
        std::abort();
    return 0;
}
