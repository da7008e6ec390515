#include "j2534/J2534Names.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

// The values are written as numbers, not as J2534.h's constants, so that a
// wrong number in either the header or a table shows up here.
using NameOf = std::string (*)(unsigned long);

std::string ErrorNameOf(unsigned long code) {
    return ErrorName(static_cast<long>(code));
}

struct NameCase {
    const char* kind;
    NameOf name;
    unsigned long value;
    const char* expected;
};

void ExpectNames(const NameCase* begin, const NameCase* end) {
    for (const NameCase* c = begin; c != end; ++c)
        EXPECT_EQ(c->name(c->value), c->expected) << c->kind << " 0x" << std::hex << c->value;
}

TEST(J2534NamesTest, NamesEachKindsValuesFromFirstToLast) {
    const NameCase cases[] = {
        {"protocol", ProtocolName, 0x01, "J1850VPW"},
        {"protocol", ProtocolName, 0x05, "CAN"},
        {"protocol", ProtocolName, 0x06, "ISO15765"},
        {"protocol", ProtocolName, 0x0A, "SCI_B_TRANS"},
        {"error", ErrorNameOf, 0x00, "STATUS_NOERROR"},
        {"error", ErrorNameOf, 0x09, "ERR_TIMEOUT"},
        {"error", ErrorNameOf, 0x10, "ERR_BUFFER_EMPTY"},
        {"error", ErrorNameOf, 0x1A, "ERR_INVALID_DEVICE_ID"},
        {"ioctl", IoctlName, 0x01, "GET_CONFIG"},
        {"ioctl", IoctlName, 0x03, "READ_VBATT"},
        {"ioctl", IoctlName, 0x07, "CLEAR_TX_BUFFER"},
        {"ioctl", IoctlName, 0x0E, "READ_PROG_VOLTAGE"},
        {"parameter", ConfigParameterName, 0x01, "DATA_RATE"},
        {"parameter", ConfigParameterName, 0x03, "LOOPBACK"},
        {"parameter", ConfigParameterName, 0x19, "W0"},
        {"parameter", ConfigParameterName, 0x1F, "ISO15765_STMIN"},
        {"parameter", ConfigParameterName, 0x25, "ISO15765_WFT_MAX"},
        {"filter", FilterTypeName, 0x01, "PASS_FILTER"},
        {"filter", FilterTypeName, 0x03, "FLOW_CONTROL_FILTER"},
    };
    ExpectNames(std::begin(cases), std::end(cases));
}

// The optional J2534-2 numbers that public descriptions confirm, each in the
// table of its kind; their neighbours that none confirms stay numbers.
TEST(J2534NamesTest, NamesTheConfirmedPinSwitchedNumbers) {
    const NameCase cases[] = {
        {"protocol", ProtocolName, 0x8004, "CAN_PS"},
        {"protocol", ProtocolName, 0x8005, "ISO15765_PS"},
        {"protocol", ProtocolName, 0x8011, "FD_CAN_PS"},
        {"protocol", ProtocolName, 0x8003, "0x00008003"},
        {"protocol", ProtocolName, 0x8006, "0x00008006"},
        {"protocol", ProtocolName, 0x8012, "0x00008012"},
        {"protocol", ProtocolName, 0x9000, "0x00009000"},
        // One vendor's manual gives the J2534-2 ioctls; none other confirms them.
        {"ioctl", IoctlName, 0x8000, "0x00008000"},
        {"ioctl", IoctlName, 0x800C, "0x0000800C"},
        {"parameter", ConfigParameterName, 0x8001, "J1962_PINS"},
        {"parameter", ConfigParameterName, 0x8000, "0x00008000"},
        {"parameter", ConfigParameterName, 0x8002, "0x00008002"},
    };
    ExpectNames(std::begin(cases), std::end(cases));
}

struct ValueCase {
    unsigned long param;
    unsigned long value;
    const char* expected;
};

// J1962_PINS packs the first pin above the second; other values stay decimal.
TEST(J2534NamesTest, ConfigValuesShowPinsAsTheirTwoPins) {
    const ValueCase cases[] = {
        {0x8001, 0x060E, "pins 6/14"},
        {0x8001, 1550, "pins 6/14"},
        {0x8001, 0x030B, "pins 3/11"},
        {0x8001, 0x0100, "pins 1/0"},
        {0x8001, 0x0000, "pins 0/0"},
        {0x8001, 0x10000, "0x00010000"},
        {0x8001, 0xFFFFFFFF, "0xFFFFFFFF"},
        {0x01, 0x060E, "1550"},
        {0x1F, 5, "5"},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(ConfigValueText(c.param, c.value), c.expected)
            << "parameter 0x" << std::hex << c.param << " value 0x" << c.value;
}

// Gaps inside a table and values past its ends, as eight upper-case hex digits.
TEST(J2534NamesTest, UnknownValuesRenderAsHex) {
    const NameCase cases[] = {
        {"protocol", ProtocolName, 0x00, "0x00000000"},
        {"protocol", ProtocolName, 0x0B, "0x0000000B"},
        {"protocol", ProtocolName, 0x8000, "0x00008000"},
        {"error", ErrorNameOf, 0x1B, "0x0000001B"},
        {"error", ErrorNameOf, 0xFFFFFFFF, "0xFFFFFFFF"},
        {"ioctl", IoctlName, 0x00, "0x00000000"},
        {"ioctl", IoctlName, 0x06, "0x00000006"},
        {"ioctl", IoctlName, 0x0F, "0x0000000F"},
        {"parameter", ConfigParameterName, 0x02, "0x00000002"},
        {"parameter", ConfigParameterName, 0x26, "0x00000026"},
        {"filter", FilterTypeName, 0x00, "0x00000000"},
        {"filter", FilterTypeName, 0x04, "0x00000004"},
        {"filter", FilterTypeName, 0xDEADBEEF, "0xDEADBEEF"},
    };
    ExpectNames(std::begin(cases), std::end(cases));
}

// One value read as each of the three bit sets: several bits mean different
// things, or nothing, depending on the set.
struct BitCase {
    unsigned long flags;
    const char* connect;
    const char* tx;
    const char* rx;
};

TEST(J2534NamesTest, BitSetsNameTheirOwnBitsLowestFirst) {
    const BitCase cases[] = {
        {0x00000000, "0", "0", "0"},
        {0x00000100, "CAN_29BIT_ID", "CAN_29BIT_ID", "CAN_29BIT_ID"},
        {0x00000200, "ISO9141_NO_CHECKSUM", "WAIT_P3_MIN_ONLY", "0x00000200"},
        {0x00000080, "0x00000080", "ISO15765_ADDR_TYPE", "ISO15765_ADDR_TYPE"},
        {0x00000040, "0x00000040", "ISO15765_FRAME_PAD", "0x00000040"},
        {0x00000002, "0x00000002", "0x00000002", "START_OF_MESSAGE"},
        {0x00000004, "0x00000004", "0x00000004", "RX_BREAK"},
        {0x00000008, "0x00000008", "0x00000008", "TX_INDICATION"},
        {0x00000010, "0x00000010", "0x00000010", "ISO15765_PADDING_ERROR"},
        {0x00000001, "0x00000001", "0x00000001", "TX_MSG_TYPE"},
        {0x00000400, "0x00000400", "SW_CAN_HV_TX", "0x00000400"},
        {0x00000800, "CAN_ID_BOTH", "0x00000800", "0x00000800"},
        {0x00001000, "ISO9141_K_LINE_ONLY", "0x00001000", "0x00001000"},
        {0x00400000, "0x00400000", "SCI_MODE", "0x00400000"},
        {0x00800000, "0x00800000", "SCI_TX_VOLTAGE", "0x00800000"},
        {0x00000900, "CAN_29BIT_ID|CAN_ID_BOTH", "CAN_29BIT_ID|0x00000800",
         "CAN_29BIT_ID|0x00000800"},
        {0x00000189, "CAN_29BIT_ID|0x00000089", "ISO15765_ADDR_TYPE|CAN_29BIT_ID|0x00000009",
         "TX_MSG_TYPE|TX_INDICATION|ISO15765_ADDR_TYPE|CAN_29BIT_ID"},
        {0x00C000C0, "0x00C000C0", "ISO15765_FRAME_PAD|ISO15765_ADDR_TYPE|SCI_MODE|SCI_TX_VOLTAGE",
         "ISO15765_ADDR_TYPE|0x00C00040"},
    };
    for (const BitCase& c : cases) {
        EXPECT_EQ(ConnectFlagNames(c.flags), c.connect)
            << "connect flags 0x" << std::hex << c.flags;
        EXPECT_EQ(TxFlagNames(c.flags), c.tx) << "TxFlags 0x" << std::hex << c.flags;
        EXPECT_EQ(RxStatusNames(c.flags), c.rx) << "RxStatus 0x" << std::hex << c.flags;
    }
}

// Bits no name covers, the top one included, gather into one trailing number.
TEST(J2534NamesTest, UnnamedBitsFormOneTrailingNumber) {
    EXPECT_EQ(ConnectFlagNames(0x00010100), "CAN_29BIT_ID|0x00010000");
    EXPECT_EQ(ConnectFlagNames(0x80000001), "0x80000001");
    EXPECT_EQ(TxFlagNames(0xFFFFFFFF), "ISO15765_FRAME_PAD|ISO15765_ADDR_TYPE|CAN_29BIT_ID|"
                                       "WAIT_P3_MIN_ONLY|SW_CAN_HV_TX|SCI_MODE|SCI_TX_VOLTAGE|"
                                       "0xFF3FF83F");
    EXPECT_EQ(RxStatusNames(0xFFFFFFFF), "TX_MSG_TYPE|START_OF_MESSAGE|RX_BREAK|TX_INDICATION|"
                                         "ISO15765_PADDING_ERROR|ISO15765_ADDR_TYPE|CAN_29BIT_ID|"
                                         "0xFFFFFE60");
}

} // namespace
