#pragma once

#include "probe/journal/core/JournalCheck.h"
#include "probe/journal/core/TraceRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// How the fuzz targets read their inputs, the way the library meets them
// on disk.

// A segment's file name as its own header gives it, so that the checks of
// the name let the rest through; a fixed one when the header names nothing.
inline std::string SegmentFileName(const unsigned char* data, std::size_t size) {
    if (size < sizeof(SegmentHeader))
        return "fuzz.journal-000001";
    SegmentHeader header;
    std::memcpy(&header, data, sizeof header);
    const void* end = std::memchr(header.baseName, '\0', sizeof header.baseName);
    const std::string base =
        end && header.baseName[0] ? std::string(header.baseName) : std::string("fuzz");
    return base + ".journal-" + std::to_string(header.index);
}

// Several files in one input: each a 32-bit length, then as many bytes (the
// last takes what is left).
inline std::vector<std::string> SplitFiles(const unsigned char* data, std::size_t size,
                                           std::size_t most) {
    std::vector<std::string> files;
    while (size > 0 && files.size() < most) {
        std::uint32_t length = 0;
        const std::size_t head = size < sizeof length ? size : sizeof length;
        std::memcpy(&length, data, head);
        data += head;
        size -= head;
        const std::size_t taken = length < size ? length : size;
        files.emplace_back(reinterpret_cast<const char*>(data), taken);
        data += taken;
        size -= taken;
    }
    return files;
}
