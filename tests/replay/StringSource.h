#pragma once

// A recording held in memory, for the tests and the fuzz target: read as
// the device reads a file, never past the bytes it holds.

#include "replay/core/TraceReader.h"

#include <algorithm>
#include <cstring>
#include <string>

class StringSource : public ByteSource {
public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        if (offset >= bytes_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(size, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return n;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};
