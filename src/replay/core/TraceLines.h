#pragma once

// The log of a BUSPEEK_PROBE trace read back, one call at a time: its line
// and the lines beneath it (messages, byte blocks, data that goes on in
// lines of its own). The file is untrusted: a line that does not read as the
// log writes it is skipped and counted, never guessed at.

#include "j2534/J2534.h"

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

enum class MessageRole { Sent, Received, Mask, Pattern, FlowControl };

struct RecordedMessage {
    MessageRole role = MessageRole::Sent;
    bool notSent = false;
    std::uint32_t protocolId = 0;
    std::uint32_t rxStatus = 0;
    std::uint32_t txFlags = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t dataSize = 0; // as the message said; bytes holds at most PassThruMaxData
    std::uint32_t extraDataIndex = 0;
    std::vector<std::uint8_t> bytes;
};

// A call's in-arguments by position, its pointers by position, as the
// log names them; the same numbering describes an application's call.
constexpr int MaxInArgs = 4;
constexpr int MaxPointers = 4;

struct RecordedCall {
    std::uint64_t offset = 0; // of the call's line
    std::uint64_t end = 0;    // past its last line
    std::int64_t startUs = 0;
    std::int64_t durationUs = 0;
    std::uint32_t thread = 0;
    J2534Function function = J2534Function::Count;
    std::uint32_t in[MaxInArgs] = {};
    std::uint32_t inGiven = 0;      // bit i: in[i] was given (not a NULL pointer)
    std::uint32_t nullPointers = 0; // bit k: the function's pointer k was NULL
    bool returned = true;           // false: the call never returned, nothing to answer with
    std::int32_t result = 0;
    bool hasOut = false;
    std::uint32_t out = 0; // the ID handed out, the count, or an ioctl's millivolts
    std::vector<std::string> texts;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> config;
    std::vector<std::uint8_t> inBytes, outBytes;
    std::vector<RecordedMessage> messages;
    std::uint32_t emptyReads = 0; // a run of reads that found nothing: how many, ending at runEndUs
    std::int64_t runEndUs = 0;

    std::int64_t EndUs() const { return emptyReads > 1 ? runEndUs : startUs + durationUs; }
};

// The names of a function's in-arguments and pointers, in the log's order.
struct CallSignature {
    const char* name;
    const char* in[MaxInArgs];
    const char* out;
    const char* pointers[MaxPointers];
};
const CallSignature& SignatureOf(J2534Function function);

// Whether a block of text reads as a BUSPEEK_PROBE log from its first line.
bool IsTraceLog(const std::string& firstLine);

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

// One line, parsed alone (for the tests and the fuzz target).
bool ParseCallLine(const std::string& line, RecordedCall& call);
bool ParseMessageLine(const std::string& line, RecordedMessage& message);
