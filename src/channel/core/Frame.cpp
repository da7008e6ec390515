#include "channel/core/Frame.h"

#include <cstring>

namespace {

constexpr std::uint32_t Absent = 0xFFFFFFFF;

std::uint32_t KeptData(const PASSTHRU_MSG& message) {
    return message.DataSize < PassThruMaxData ? static_cast<std::uint32_t>(message.DataSize)
                                              : PassThruMaxData;
}

// The pattern a message to be filled starts as, and nothing: what the
// trailing bytes of a filled message are compared with.
struct Patterns {
    PASSTHRU_MSG untouched;
    unsigned char zeros[PassThruMaxData] = {};
    // For texts and byte arrays: never a NUL, so that a text's end is the adapter's.
    unsigned char bytes[PassThruMaxData];
    Patterns() {
        untouched.ProtocolID = untouched.RxStatus = untouched.TxFlags = UntouchedField;
        untouched.Timestamp = untouched.DataSize = untouched.ExtraDataIndex = UntouchedField;
        for (std::size_t i = 0; i < PassThruMaxData; ++i)
            for (std::size_t i = 0; i < PassThruMaxData; ++i) {
                untouched.Data[i] = static_cast<unsigned char>(0xA5 ^ (i * 29));
                bytes[i] = static_cast<unsigned char>(untouched.Data[i] | 1);
            }
    }
};
const Patterns patterns;
// Compared whole: no padding byte may differ by chance.
static_assert(sizeof(PASSTHRU_MSG) == 6 * sizeof(unsigned long) + PassThruMaxData);

// The length of data once its trailing bytes that equal pattern's are left
// off, but no shorter than floor; compared a cache line at a time.
std::uint32_t Trimmed(const unsigned char* data, const unsigned char* pattern, std::uint32_t length,
                      std::uint32_t floor) {
    constexpr std::uint32_t Chunk = 64;
    while (length - floor >= Chunk &&
           std::memcmp(data + length - Chunk, pattern + length - Chunk, Chunk) == 0)
        length -= Chunk;
    while (length > floor && data[length - 1] == pattern[length - 1])
        --length;
    return length;
}

} // namespace

void MarkUntouched(PASSTHRU_MSG& message) {
    message = patterns.untouched;
}

void MarkUntouched(unsigned char* bytes, std::uint32_t size) {
    std::memcpy(bytes, patterns.bytes, size < PassThruMaxData ? size : PassThruMaxData);
}

void FrameWriter::WrittenBytes(const unsigned char* bytes, std::uint32_t size) {
    size = size < PassThruMaxData ? size : PassThruMaxData;
    Block(bytes, Trimmed(bytes, patterns.bytes, size, 0));
}

void FrameWriter::WrittenText(const char* text, std::uint32_t capacity) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const void* end = std::memchr(text, '\0', capacity);
    U32(end != nullptr);
    if (end)
        return Block(text, static_cast<std::uint32_t>(static_cast<const char*>(end) - text));
    WrittenBytes(bytes, capacity);
}

void FrameWriter::FilledMessage(const PASSTHRU_MSG& message) {
    // A message the adapter left alone stays the application's as it is.
    const bool written = std::memcmp(&message, &patterns.untouched, sizeof message) != 0;
    U32(written);
    if (!written)
        return;
    for (const unsigned long field : {message.ProtocolID, message.RxStatus, message.TxFlags,
                                      message.Timestamp, message.DataSize, message.ExtraDataIndex})
        U32(static_cast<std::uint32_t>(field));
    const std::uint32_t extent =
        Trimmed(message.Data, patterns.untouched.Data, PassThruMaxData, KeptData(message));
    U32(extent);
    Block(message.Data, Trimmed(message.Data, patterns.zeros, extent, KeptData(message)));
}

void FrameWriter::U32(std::uint32_t value) {
    Bytes(&value, sizeof value);
}

void FrameWriter::Bytes(const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size != 0)
        out_.insert(out_.end(), bytes, bytes + size);
}

void FrameWriter::Block(const void* data, std::uint32_t size) {
    U32(size);
    Bytes(data, size);
}

void FrameWriter::Message(const PASSTHRU_MSG& message) {
    for (const unsigned long field : {message.ProtocolID, message.RxStatus, message.TxFlags,
                                      message.Timestamp, message.DataSize, message.ExtraDataIndex})
        U32(static_cast<std::uint32_t>(field));
    Block(message.Data, KeptData(message));
}

void FrameWriter::Text(const char* text, std::uint32_t capacity) {
    const void* end = text ? std::memchr(text, '\0', capacity) : nullptr;
    if (!end)
        return U32(Absent);
    Block(text, static_cast<std::uint32_t>(static_cast<const char*>(end) - text));
}

bool FrameReader::Take(void* into, std::size_t size) {
    if (!sound_ || size > left_)
        return sound_ = false;
    if (size != 0)
        std::memcpy(into, at_, size);
    at_ += size;
    left_ -= size;
    return true;
}

bool FrameReader::U32(std::uint32_t& value) {
    return Take(&value, sizeof value);
}

bool FrameReader::U32(unsigned long& value) {
    std::uint32_t wire = 0;
    if (!U32(wire))
        return false;
    value = wire;
    return true;
}

bool FrameReader::Block(const unsigned char*& data, std::uint32_t& size, std::uint32_t maxSize) {
    if (!U32(size) || size > maxSize || size > left_)
        return sound_ = false;
    data = at_;
    at_ += size;
    left_ -= size;
    return true;
}

bool FrameReader::Message(PASSTHRU_MSG& message) {
    for (unsigned long* field : {&message.ProtocolID, &message.RxStatus, &message.TxFlags,
                                 &message.Timestamp, &message.DataSize, &message.ExtraDataIndex})
        if (!U32(*field))
            return false;
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
    // The data is what DataSize says, as far as a message holds it.
    if (!Block(data, size, PassThruMaxData) || size != KeptData(message))
        return sound_ = false;
    if (size != 0)
        std::memcpy(message.Data, data, size);
    return true;
}

bool FrameReader::FilledMessage(PASSTHRU_MSG& message, bool write) {
    std::uint32_t written = 0;
    if (!U32(written) || written > 1)
        return sound_ = false;
    if (!written)
        return true;
    std::uint32_t fields[6] = {};
    for (std::uint32_t& field : fields)
        if (!U32(field))
            return false;
    PASSTHRU_MSG kept;
    kept.DataSize = fields[4];
    std::uint32_t extent = 0, size = 0;
    const unsigned char* data = nullptr;
    if (!U32(extent) || extent > PassThruMaxData || extent < KeptData(kept) ||
        !Block(data, size, extent) || size < KeptData(kept))
        return sound_ = false;
    if (!write)
        return true;
    unsigned long* const into[] = {&message.ProtocolID, &message.RxStatus, &message.TxFlags,
                                   &message.Timestamp,  &message.DataSize, &message.ExtraDataIndex};
    for (int i = 0; i < 6; ++i)
        *into[i] = fields[i];
    if (size != 0)
        std::memcpy(message.Data, data, size);
    std::memset(message.Data + size, 0, extent - size);
    return true;
}

bool FrameReader::WrittenText(char* text, std::uint32_t capacity, bool write) {
    std::uint32_t terminated = 0, size = 0;
    const unsigned char* data = nullptr;
    if (!U32(terminated) || terminated > 1 || !Block(data, size, capacity - terminated) ||
        (terminated && std::memchr(data, '\0', size)))
        return sound_ = false;
    if (!write)
        return true;
    if (size != 0)
        std::memcpy(text, data, size);
    if (terminated)
        text[size] = '\0';
    return true;
}

bool FrameReader::Text(char* text, std::uint32_t capacity, bool& present) {
    std::uint32_t size = 0;
    present = false;
    if (!U32(size))
        return false;
    if (size == Absent)
        return true;
    if (size >= capacity || size > left_ || std::memchr(at_, '\0', size))
        return sound_ = false;
    std::memcpy(text, at_, size);
    text[size] = '\0';
    at_ += size;
    left_ -= size;
    return present = true;
}
