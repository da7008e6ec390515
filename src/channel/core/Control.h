#pragma once

#include "channel/core/Frame.h"

#include <cstdint>
#include <string>

// What the library says to its host besides calls, on the host's control
// pipe, and what the host says when the adapter takes it down.

enum class ControlKind : std::uint32_t {
    // The adapter's name and library: the host loads it and answers with the
    // J2534 code, the system's error when it could not load the library
    // (ERROR_BAD_EXE_FORMAT: it is of the other width) and, on failure, the
    // text saying why.
    LoadAdapter = 1,
    // A lane for one calling thread: its section and two events, already
    // the host's own handles. The answer: whether the host took it, and the
    // system's error when it could not.
    OpenLane = 2,
};

// Instead of a reply, on the lane whose call took the host down, and on the
// control pipe whatever thread it was, with the text that says what happened.
constexpr std::uint32_t CrashMagic = 0x43584D50; // "PMXC"

constexpr std::uint32_t MaxPathBytes = 32768;

inline bool ReadText(FrameReader& in, std::string& text, std::uint32_t maxSize) {
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
    if (!in.Block(data, size, maxSize))
        return false;
    text.assign(reinterpret_cast<const char*>(data), size);
    return true;
}

inline void WriteText(FrameWriter& out, const std::string& text) {
    out.Block(text.data(), static_cast<std::uint32_t>(text.size()));
}
