#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What an ISO 15765 message says, for people reading the trace: the UDS
// service of a request with its main parameter ("ReadDataByIdentifier
// F190"), the meaning of an answer ("ReadDataByIdentifier F190 positive",
// "SecurityAccess negative: invalidKey (35)"), and on the OBD addresses the
// SAE J1979 services ("OBD show current data PID 0C"). A service no table
// knows is named by its number ("service 0xBA"), never guessed.

enum class UdsKind { None, Request, Positive, Negative, Pending };

struct UdsMeaning {
    UdsKind kind;
    unsigned char service; // the service asked for, or answered
    unsigned char code;    // a negative answer's code
    bool noAnswerWanted;   // a request whose sub-function suppresses the positive answer
};

// data: the message's bytes after its address; answer: it came from a
// control unit (received, and no echo of a sent one).
UdsMeaning UdsMeaningOf(const unsigned char* data, std::size_t size, bool answer);

// The message's name, "" when it has no bytes.
std::string UdsMessageName(const unsigned char* data, std::size_t size, bool answer, bool obd);

// "ReadDataByIdentifier", "OBD show current data", or "service 0xBA".
std::string UdsServiceName(unsigned char service, bool obd);
// "requestOutOfRange (31)", or "code 0x5A" for a code no table knows.
std::string UdsResponseCodeText(unsigned char code);

// Whether a CAN ID is one of the OBD addresses (0x7DF, 0x7E0 to 0x7EF, and
// their 29-bit forms), where services 0x01 to 0x0A are the J1979 ones.
bool IsObdAddress(std::uint32_t canId);
