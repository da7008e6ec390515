#pragma once

#include "j2534/J2534.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes a call and its reply cross between an application's process
// and the adapter's host in: 32-bit little-endian fields, each side's
// pointers turned into counts and bytes. Both sides are built from these
// sources and run on x86, so fields are written as the processor holds them.

// At most this many messages cross in one call; a frame is never larger
// than these messages at their largest, with room to spare for the rest.
constexpr std::uint32_t MaxMessagesPerCall = 4096;
constexpr std::uint32_t MaxFrameSize = MaxMessagesPerCall * (6 * 4 + PassThruMaxData) + 65536;
// The largest text a call carries: PassThruOpen's name.
constexpr std::uint32_t MaxNameSize = 256;

// What the host puts in a message the adapter is to fill, so that a message
// it left alone (a read that failed), and the bytes it wrote beyond the
// message's DataSize (a whole message copied, zeros and all), are told from
// what it wrote.
constexpr unsigned long UntouchedField = 0xA5A5A5A5;
void MarkUntouched(PASSTHRU_MSG& message);
// The same for a text or a byte array the adapter is to fill.
void MarkUntouched(unsigned char* bytes, std::uint32_t size);

// Grows a frame field by field.
class FrameWriter {
public:
    explicit FrameWriter(std::vector<unsigned char>& out) : out_(out) {}

    void U32(std::uint32_t value);
    void Bytes(const void* data, std::uint32_t size);
    // A count, then that many bytes.
    void Block(const void* data, std::uint32_t size);
    // Fields, then DataSize bytes of data (at most PassThruMaxData).
    void Message(const PASSTHRU_MSG& message);
    // A message the adapter filled: whether it wrote it at all, its fields,
    // and its data as far as the adapter wrote it (its DataSize at least),
    // the zeros that end it counted.
    void FilledMessage(const PASSTHRU_MSG& message);
    // A text of at most capacity bytes, to its NUL; unterminated, it is left
    // out: absent is a count of 0xFFFFFFFF.
    void Text(const char* text, std::uint32_t capacity);
    // What the adapter wrote into bytes, marked untouched first: no further
    // than its last byte that differs from the mark.
    void WrittenBytes(const unsigned char* bytes, std::uint32_t size);
    // A text the adapter filled: as far as its NUL, and whether it had one;
    // without one, as far as the adapter wrote.
    void WrittenText(const char* text, std::uint32_t capacity);

private:
    std::vector<unsigned char>& out_;
};

// Reads a frame field by field. Every read is checked against what is left;
// after the first that does not fit, every read fails and Sound() is false.
class FrameReader {
public:
    FrameReader(const unsigned char* data, std::size_t size) : at_(data), left_(size) {}

    bool U32(std::uint32_t& value);
    bool U32(unsigned long& value);
    // A count of at most maxSize, then that many bytes, pointed to in place.
    bool Block(const unsigned char*& data, std::uint32_t& size, std::uint32_t maxSize);
    bool Message(PASSTHRU_MSG& message);
    // Into a message of the application's: only the bytes the adapter wrote.
    bool FilledMessage(PASSTHRU_MSG& message, bool write);
    // A text into capacity bytes, with its NUL; absent leaves present false.
    bool Text(char* text, std::uint32_t capacity, bool& present);
    // Into a text of the application's of capacity bytes: only what the
    // adapter wrote, and its NUL when it wrote one.
    bool WrittenText(char* text, std::uint32_t capacity, bool write);
    bool Sound() const { return sound_; }
    bool AtEnd() const { return sound_ && left_ == 0; }

private:
    bool Take(void* into, std::size_t size);

    const unsigned char* at_;
    std::size_t left_;
    bool sound_ = true;
};
