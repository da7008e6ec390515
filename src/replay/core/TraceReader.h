#pragma once

// The log of a BUSPEEK_PROBE trace read back, one call at a time, from any
// store of bytes, with bounded memory whatever the file's size. The file is
// untrusted: a line that does not read as the log writes it is skipped and
// counted.

#include "replay/core/TraceLines.h"

#include <cstdint>
#include <string>
#include <vector>

// Bytes at an offset of the recording, however it is stored.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes at offset into buffer; how many (0 at the end or on failure).
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// Reads the blocks of a log from a byte source, from an offset on.
class TraceReader {
public:
    explicit TraceReader(ByteSource& source, std::uint64_t from = 0);
    // Reads no line that starts this far past where it began: a look
    // ahead stays short however the file goes on.
    void Within(std::uint64_t bytes) { limit_ = position_ + bytes; }
    // The next call; false at the end of the calls (the file's end or its
    // summary). Damaged lines on the way are counted in Damaged().
    bool Next(RecordedCall& call);
    std::uint64_t Damaged() const { return damaged_; }
    std::uint64_t Position() const { return position_; }
    // The header's lines, read by the first Next from offset 0.
    const std::vector<std::string>& Header() const { return header_; }
    bool SawHeader() const { return sawHeader_; }

private:
    bool ReadLine(std::string& line);
    bool PeekLine(std::string& line);
    bool Block(const std::string& first, RecordedCall& call);

    ByteSource& source_;
    std::uint64_t position_;     // of the next line not yet taken
    std::uint64_t bufferAt_ = 0; // file offset of buffer_[0]
    std::string buffer_;
    std::string peeked_;
    bool hasPeeked_ = false;
    std::uint64_t peekedEnd_ = 0;
    bool ended_ = false;
    bool inHeader_;
    bool sawHeader_ = false;
    std::vector<std::string> header_;
    std::uint64_t damaged_ = 0;
    std::uint64_t limit_ = ~0ull;
};
