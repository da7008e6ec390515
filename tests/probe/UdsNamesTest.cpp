// The names of real UDS and OBD requests and answers, as the log and the
// capture show them after a message's bytes.

#include "j2534/UdsNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NameCase {
    std::vector<unsigned char> bytes; // past the address
    bool answer;
    bool obd;
    const char* expected;
};

TEST(UdsNames, NamesRequestsAndAnswersByServiceAndMeaning) {
    const NameCase cases[] = {
        {{0x22, 0xF1, 0x90}, false, false, "ReadDataByIdentifier F190"},
        {{0x22, 0xF1, 0x90, 0xF1, 0x8C}, false, false, "ReadDataByIdentifier F190 F18C"},
        {{0x62, 0xF1, 0x90, 0x57, 0x56}, true, false, "ReadDataByIdentifier F190 positive"},
        {{0x10, 0x03}, false, false, "DiagnosticSessionControl extendedDiagnosticSession"},
        {{0x50, 0x03, 0x00, 0x32},
         true,
         false,
         "DiagnosticSessionControl extendedDiagnosticSession positive"},
        {{0x27, 0x01}, false, false, "SecurityAccess requestSeed 01"},
        {{0x27, 0x02, 0x12, 0x34}, false, false, "SecurityAccess sendKey 02"},
        {{0x31, 0x01, 0xFF, 0x00}, false, false, "RoutineControl startRoutine FF00"},
        {{0x34, 0x00, 0x44}, false, false, "RequestDownload"},
        {{0x36, 0x03, 0xAA}, false, false, "TransferData block 3"},
        {{0x3E, 0x80}, false, false, "TesterPresent zeroSubFunction suppressPosRsp"},
        {{0x3E, 0x00}, false, false, "TesterPresent zeroSubFunction"},
        {{0x11, 0x01}, false, false, "ECUReset hardReset"},
        {{0x19, 0x02, 0xFF}, false, false, "ReadDTCInformation reportDTCByStatusMask"},
        {{0x14, 0xFF, 0xFF, 0xFF}, false, false, "ClearDiagnosticInformation FFFFFF"},
        {{0x7F, 0x22, 0x31}, true, false, "ReadDataByIdentifier negative: requestOutOfRange (31)"},
        {{0x7F, 0x27, 0x35}, true, false, "SecurityAccess negative: invalidKey (35)"},
        {{0x7F, 0x31, 0x78}, true, false, "RoutineControl responsePending (78)"},
        {{0x7F, 0x22, 0x5A}, true, false, "ReadDataByIdentifier negative: code 0x5A"},
        {{0x01, 0x0C}, false, true, "OBD show current data PID 0C"},
        {{0x41, 0x0C, 0x1A, 0xF8}, true, true, "OBD show current data PID 0C positive"},
        {{0x09, 0x02}, false, true, "OBD request vehicle information InfoType 02"},
        {{0x03}, false, true, "OBD show stored DTCs"},
        {{0x7F, 0x01, 0x12},
         true,
         true,
         "OBD show current data negative: subFunctionNotSupported (12)"},
        // The same bytes away from the OBD addresses: no guess.
        {{0x01, 0x0C}, false, false, "service 0x01"},
        {{0xBA, 0x01}, false, false, "service 0xBA"},
        {{0xFA, 0x01}, true, false, "service 0xBA positive"},
        // Too short for their parameter, or for an answer.
        {{0x22}, false, false, "ReadDataByIdentifier"},
        {{0x22, 0xF1}, false, false, "ReadDataByIdentifier"},
        {{0x31, 0x01}, false, false, "RoutineControl startRoutine"},
        {{0x7F, 0x22}, true, false, "negative (too short)"},
        {{0x12}, true, false, "answer 0x12"},
        {{}, false, false, ""},
        {{}, true, true, ""},
        // A long list ends once eight are named.
        {{0x22, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9},
         false,
         false,
         "ReadDataByIdentifier 0101 0202 0303 0404 0505 0606 0707 0808 ..."},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(UdsMessageName(c.bytes.data(), c.bytes.size(), c.answer, c.obd), c.expected)
            << c.expected;
}

TEST(UdsNames, TellsWhatAnAnswerMeans) {
    const struct {
        std::vector<unsigned char> bytes;
        bool answer;
        UdsKind kind;
        unsigned char service;
        unsigned char code;
        bool noAnswerWanted;
    } cases[] = {
        {{0x22, 0xF1, 0x90}, false, UdsKind::Request, 0x22, 0, false},
        {{0x3E, 0x80}, false, UdsKind::Request, 0x3E, 0, true},
        // No sub-function: the bit is data.
        {{0x22, 0x80, 0x01}, false, UdsKind::Request, 0x22, 0, false},
        {{0x62, 0xF1, 0x90}, true, UdsKind::Positive, 0x22, 0, false},
        {{0x7F, 0x22, 0x31}, true, UdsKind::Negative, 0x22, 0x31, false},
        {{0x7F, 0x22, 0x78}, true, UdsKind::Pending, 0x22, 0x78, false},
        {{0x7F, 0x22}, true, UdsKind::None, 0, 0, false},
        {{}, true, UdsKind::None, 0, 0, false},
    };
    for (const auto& c : cases) {
        const UdsMeaning meaning = UdsMeaningOf(c.bytes.data(), c.bytes.size(), c.answer);
        EXPECT_EQ(meaning.kind, c.kind);
        EXPECT_EQ(meaning.service, c.service);
        EXPECT_EQ(meaning.code, c.code);
        EXPECT_EQ(meaning.noAnswerWanted, c.noAnswerWanted);
    }
}

TEST(UdsNames, KnowsTheObdAddresses) {
    for (std::uint32_t id : {0x7DFu, 0x7E0u, 0x7E8u, 0x7EFu, 0x18DB33F1u, 0x18DAF110u, 0x18DA10F1u})
        EXPECT_TRUE(IsObdAddress(id)) << std::hex << id;
    for (std::uint32_t id : {0x7DEu, 0x7F0u, 0x710u, 0x18DA1011u, 0u})
        EXPECT_FALSE(IsObdAddress(id)) << std::hex << id;
}

} // namespace
