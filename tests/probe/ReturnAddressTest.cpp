// Telling a 32-bit return address from any other word on the stack: the
// bytes before it end in a call instruction, in each form compilers emit.

#include "probe/capture/core/ReturnAddress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

struct CallCase {
    const char* name;
    std::vector<unsigned char> code; // the bytes up to the address looked at
    bool follows;
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

// Each is preceded by bytes that are no call, so that only its own end counts.
const CallCase CallCases[] = {
    {"CallRel32", {0x90, 0x90, 0xE8, 0x10, 0x20, 0x30, 0x40}, true},
    {"CallThroughImport", {0x90, 0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, true},
    {"CallEax", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0}, true},
    {"CallEdi", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD7}, true},
    {"CallThroughEax", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x10}, true},
    {"CallThroughEsiPlus8", {0x90, 0x90, 0x90, 0x90, 0xFF, 0x56, 0x08}, true},
    {"CallThroughEcxPlus400", {0x90, 0xFF, 0x91, 0x00, 0x04, 0x00, 0x00}, true},
    {"CallThroughSib", {0x90, 0x90, 0x90, 0x90, 0xFF, 0x14, 0x85}, true},
    {"CallThroughSibPlus8", {0x90, 0x90, 0x90, 0xFF, 0x54, 0x24, 0x08}, true},
    {"CallThroughSibPlus400", {0xFF, 0x94, 0x24, 0x00, 0x04, 0x00, 0x00}, true},
    {"Nops", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, false},
    // FF /4 and FF /6: a jump and a push through memory, not calls.
    {"JumpThroughEax", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x20}, false},
    {"PushThroughEsiPlus8", {0x90, 0x90, 0x90, 0x90, 0xFF, 0x76, 0x08}, false},
    // A register form whose register field means a SIB byte follows: the
    // instruction would be longer than the bytes before the address.
    {"RegisterFieldMeaningSib", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x14}, false},
    // call [disp32] is six bytes long, not two.
    {"RegisterFieldMeaningDisp32", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x15}, false},
    // A data word that happens to hold an address into the code.
    {"TextBytes", {'o', 'w', 'n', ' ', 't', 'h', 'r'}, false},
};

class FollowsCallCase : public testing::TestWithParam<CallCase> {};

TEST_P(FollowsCallCase, TellsAReturnAddress) {
    const std::vector<unsigned char>& code = GetParam().code;
    EXPECT_EQ(FollowsCall(code.data() + code.size(), code.size()), GetParam().follows);
}

INSTANTIATE_TEST_SUITE_P(Cases, FollowsCallCase, testing::ValuesIn(CallCases),
                         [](const testing::TestParamInfo<CallCase>& info) {
                             return std::string(info.param.name);
                         });

// Nothing before the start of the code is read: a call longer than the
// bytes available there is no call.
TEST(FollowsCall, ReadsNoFurtherBackThanAllowed) {
    const unsigned char code[] = {0xE8, 0x10, 0x20, 0x30, 0x40};
    EXPECT_TRUE(FollowsCall(code + sizeof code, sizeof code));
    EXPECT_FALSE(FollowsCall(code + sizeof code, sizeof code - 1));
    EXPECT_FALSE(FollowsCall(code, 0));
}

} // namespace
