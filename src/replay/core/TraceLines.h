#pragma once

// The lines of a BUSPEEK_PROBE trace's log read back: a call's line, and the
// lines beneath it (messages, byte blocks, data that goes on in lines of its
// own). A line that does not read as the log writes it is refused, never
// guessed at.

#include "j2534/J2534.h"

#include <cstdint>
#include <string>
#include <vector>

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

// Whether a block of text reads as a BUSPEEK_PROBE log from its first line.
bool IsTraceLog(const std::string& firstLine);

bool ParseCallLine(const std::string& line, RecordedCall& call);
bool ParseMessageLine(const std::string& line, RecordedMessage& message);

// What a line under a call holds: a message, the bytes a call gave or got
// ("in ...", "out ..."), or the bytes that go on from the line before.
enum class UnderCall { None, Message, InBytes, OutBytes, Continuation };
UnderCall KindUnderCall(const std::string& line);
// The bytes a bytes or continuation line shows, appended; false when damaged.
bool ParseShownBytes(const std::string& line, std::vector<std::uint8_t>& bytes);
// A note's or an exception's line, or a blank one: no call, and no damage.
bool IsNoteLine(const std::string& line);
// The line above the calls that names their columns.
bool IsColumnLine(const std::string& line);
