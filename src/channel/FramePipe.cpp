/*
 * Moves length-prefixed frames through a pipe, looping until the whole size has crossed because
 * one system call may move only part of it. The length is in the machine's own byte order and
 * nothing else marks where a frame begins, so after a failure part-way the pipe can't be picked up
 * again.
 */
#include "channel/FramePipe.h"

#include "channel/core/Frame.h"

#include <cstdint>
#include <cstring>

namespace {

bool WriteAll(HANDLE pipe, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size != 0) {
        DWORD written = 0;
        // Keeps each request within a DWORD: 2.5 MiB is asked for as 1, 1 and 0.5 MiB.
        const DWORD chunk = size < (1u << 20) ? static_cast<DWORD>(size) : 1u << 20;
        if (!WriteFile(pipe, at, chunk, &written, nullptr) || written == 0)
            return false;
        at += written;
        size -= written;
    }
    return true;
}

bool ReadAll(HANDLE pipe, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size != 0) {
        DWORD read = 0;
        const DWORD chunk = size < (1u << 20) ? static_cast<DWORD>(size) : 1u << 20;
        if (!ReadFile(pipe, at, chunk, &read, nullptr) || read == 0)
            return false;
        at += read;
        size -= read;
    }
    return true;
}

} // namespace

bool WriteFrame(HANDLE pipe, const std::vector<unsigned char>& frame) {
    if (frame.size() > MaxFrameSize)
        return false;
    // One write for length and frame: each write is a trip through the system.
    const auto size = static_cast<std::uint32_t>(frame.size());
    std::vector<unsigned char> whole(sizeof size + frame.size());
    std::memcpy(whole.data(), &size, sizeof size);
    if (!frame.empty())
        std::memcpy(whole.data() + sizeof size, frame.data(), frame.size());
    return WriteAll(pipe, whole.data(), whole.size());
}

bool ReadFrame(HANDLE pipe, std::vector<unsigned char>& frame) {
    std::uint32_t size = 0;
    if (!ReadAll(pipe, &size, sizeof size) || size > MaxFrameSize)
        return false;
    // Resized only after the length passed its check; if the body then fails to arrive, frame
    // holds nothing usable.
    frame.resize(size);
    return ReadAll(pipe, frame.data(), size);
}
