/*
 * Turns the numbers of the pass-thru API into the names the standard gives them, and such names
 * back into numbers. Each set has a constant table that both directions read, so a name added
 * there is written and understood at once. Single values go through Lookup and come back through
 * NumberIn; flag words go through BitNames and come back through BitsIn. A number without a name
 * is written in hexadecimal, which HexNumber reads again, so unknown values survive the round
 * trip.
 */
#include "j2534/J2534Names.h"

#include "j2534/J2534.h"

#include <cstdio>

namespace {

// The name points to a string literal, so it stays valid for the whole run and Find may hand it
// out.
struct NumberName {
    unsigned long value;
    const char* name;
};

// Makes the text from the constant's own identifier, so the two can't drift apart. Renaming a
// constant therefore also changes the text written, and text with the former name is no longer
// read.
#define NUMBER_NAME(constant)                                                                      \
    { constant, #constant }

constexpr NumberName Protocols[] = {
    NUMBER_NAME(J1850VPW),     NUMBER_NAME(J1850PWM),    NUMBER_NAME(ISO9141),
    NUMBER_NAME(ISO14230),     NUMBER_NAME(CAN),         NUMBER_NAME(ISO15765),
    NUMBER_NAME(SCI_A_ENGINE), NUMBER_NAME(SCI_A_TRANS), NUMBER_NAME(SCI_B_ENGINE),
    NUMBER_NAME(SCI_B_TRANS),  NUMBER_NAME(CAN_PS),      NUMBER_NAME(ISO15765_PS),
    NUMBER_NAME(FD_CAN_PS),
};

constexpr NumberName Errors[] = {
    NUMBER_NAME(STATUS_NOERROR),           NUMBER_NAME(ERR_NOT_SUPPORTED),
    NUMBER_NAME(ERR_INVALID_CHANNEL_ID),   NUMBER_NAME(ERR_INVALID_PROTOCOL_ID),
    NUMBER_NAME(ERR_NULL_PARAMETER),       NUMBER_NAME(ERR_INVALID_IOCTL_VALUE),
    NUMBER_NAME(ERR_INVALID_FLAGS),        NUMBER_NAME(ERR_FAILED),
    NUMBER_NAME(ERR_DEVICE_NOT_CONNECTED), NUMBER_NAME(ERR_TIMEOUT),
    NUMBER_NAME(ERR_INVALID_MSG),          NUMBER_NAME(ERR_INVALID_TIME_INTERVAL),
    NUMBER_NAME(ERR_EXCEEDED_LIMIT),       NUMBER_NAME(ERR_INVALID_MSG_ID),
    NUMBER_NAME(ERR_DEVICE_IN_USE),        NUMBER_NAME(ERR_INVALID_IOCTL_ID),
    NUMBER_NAME(ERR_BUFFER_EMPTY),         NUMBER_NAME(ERR_BUFFER_FULL),
    NUMBER_NAME(ERR_BUFFER_OVERFLOW),      NUMBER_NAME(ERR_PIN_INVALID),
    NUMBER_NAME(ERR_CHANNEL_IN_USE),       NUMBER_NAME(ERR_MSG_PROTOCOL_ID),
    NUMBER_NAME(ERR_INVALID_FILTER_ID),    NUMBER_NAME(ERR_NO_FLOW_CONTROL),
    NUMBER_NAME(ERR_NOT_UNIQUE),           NUMBER_NAME(ERR_INVALID_BAUDRATE),
    NUMBER_NAME(ERR_INVALID_DEVICE_ID),
};

constexpr NumberName Ioctls[] = {
    NUMBER_NAME(GET_CONFIG),
    NUMBER_NAME(SET_CONFIG),
    NUMBER_NAME(READ_VBATT),
    NUMBER_NAME(FIVE_BAUD_INIT),
    NUMBER_NAME(FAST_INIT),
    NUMBER_NAME(CLEAR_TX_BUFFER),
    NUMBER_NAME(CLEAR_RX_BUFFER),
    NUMBER_NAME(CLEAR_PERIODIC_MSGS),
    NUMBER_NAME(CLEAR_MSG_FILTERS),
    NUMBER_NAME(CLEAR_FUNCT_MSG_LOOKUP_TABLE),
    NUMBER_NAME(ADD_TO_FUNCT_MSG_LOOKUP_TABLE),
    NUMBER_NAME(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE),
    NUMBER_NAME(READ_PROG_VOLTAGE),
};

constexpr NumberName ConfigParameters[] = {
    NUMBER_NAME(DATA_RATE),
    NUMBER_NAME(LOOPBACK),
    NUMBER_NAME(NODE_ADDRESS),
    NUMBER_NAME(NETWORK_LINE),
    NUMBER_NAME(P1_MIN),
    NUMBER_NAME(P1_MAX),
    NUMBER_NAME(P2_MIN),
    NUMBER_NAME(P2_MAX),
    NUMBER_NAME(P3_MIN),
    NUMBER_NAME(P3_MAX),
    NUMBER_NAME(P4_MIN),
    NUMBER_NAME(P4_MAX),
    NUMBER_NAME(W1),
    NUMBER_NAME(W2),
    NUMBER_NAME(W3),
    NUMBER_NAME(W4),
    NUMBER_NAME(W5),
    NUMBER_NAME(TIDLE),
    NUMBER_NAME(TINIL),
    NUMBER_NAME(TWUP),
    NUMBER_NAME(PARITY),
    NUMBER_NAME(BIT_SAMPLE_POINT),
    NUMBER_NAME(SYNC_JUMP_WIDTH),
    NUMBER_NAME(W0),
    NUMBER_NAME(T1_MAX),
    NUMBER_NAME(T2_MAX),
    NUMBER_NAME(T4_MAX),
    NUMBER_NAME(T5_MAX),
    NUMBER_NAME(ISO15765_BS),
    NUMBER_NAME(ISO15765_STMIN),
    NUMBER_NAME(DATA_BITS),
    NUMBER_NAME(FIVE_BAUD_MOD),
    NUMBER_NAME(BS_TX),
    NUMBER_NAME(STMIN_TX),
    NUMBER_NAME(T3_MAX),
    NUMBER_NAME(ISO15765_WFT_MAX),
    NUMBER_NAME(J1962_PINS),
};

constexpr NumberName FilterTypes[] = {
    NUMBER_NAME(PASS_FILTER),
    NUMBER_NAME(BLOCK_FILTER),
    NUMBER_NAME(FLOW_CONTROL_FILTER),
};

// One bit each; a value with two names in two sets lives in both tables.
constexpr NumberName ConnectFlags[] = {
    NUMBER_NAME(CAN_29BIT_ID),
    NUMBER_NAME(ISO9141_NO_CHECKSUM),
    NUMBER_NAME(CAN_ID_BOTH),
    NUMBER_NAME(ISO9141_K_LINE_ONLY),
};

// Needs a table apart from ConnectFlags because the same bit means different things: 0x200 is
// WAIT_P3_MIN_ONLY here and ISO9141_NO_CHECKSUM there.
constexpr NumberName TxFlags[] = {
    NUMBER_NAME(ISO15765_FRAME_PAD), NUMBER_NAME(ISO15765_ADDR_TYPE), NUMBER_NAME(CAN_29BIT_ID),
    NUMBER_NAME(WAIT_P3_MIN_ONLY),   NUMBER_NAME(SW_CAN_HV_TX),       NUMBER_NAME(SCI_MODE),
    NUMBER_NAME(SCI_TX_VOLTAGE),
};

constexpr NumberName RxStatusBits[] = {
    NUMBER_NAME(TX_MSG_TYPE),
    NUMBER_NAME(START_OF_MESSAGE),
    NUMBER_NAME(RX_BREAK),
    NUMBER_NAME(TX_INDICATION),
    NUMBER_NAME(ISO15765_PADDING_ERROR),
    NUMBER_NAME(ISO15765_ADDR_TYPE),
    NUMBER_NAME(CAN_29BIT_ID),
};

#undef NUMBER_NAME

// Pads to eight upper-case digits, the form HexNumber accepts: 0x1B becomes "0x0000001B".
std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

template <std::size_t N> const char* Find(const NumberName (&table)[N], unsigned long value) {
    for (const NumberName& entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    return nullptr;
}

template <std::size_t N> std::string Lookup(const NumberName (&table)[N], unsigned long value) {
    const char* name = Find(table, value);
    return name ? std::string(name) : Hex(value);
}

// Lists the set bits from the lowest up, whatever the order of the table, so equal flags give
// equal text. As connect flags, 0x903 becomes "CAN_29BIT_ID|CAN_ID_BOTH|0x00000003".
template <std::size_t N> std::string BitNames(const NumberName (&table)[N], unsigned long flags) {
    if (flags == 0)
        return "0";
    std::string text;
    unsigned long unnamed = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned long bit = 1UL << i;
        if ((flags & bit) == 0)
            continue;
        const char* name = Find(table, bit);
        if (!name) {
            // Bits without a name are gathered and written as one number at the end, rather than
            // one by one.
            unnamed |= bit;
            continue;
        }
        if (!text.empty())
            text += '|';
        text += name;
    }
    if (unnamed != 0)
        text += (text.empty() ? "" : "|") + Hex(unnamed);
    return text;
}

} // namespace

std::string ProtocolName(unsigned long protocolId) {
    return Lookup(Protocols, protocolId);
}

// Codes are compared as the 32-bit pattern an adapter returned, so a
// negative one shows as 0xFFFFFFxx rather than a sign.
std::string ErrorName(long code) {
    return Lookup(Errors, static_cast<unsigned long>(code));
}

std::string IoctlName(unsigned long ioctlId) {
    return Lookup(Ioctls, ioctlId);
}

std::string ConfigParameterName(unsigned long param) {
    return Lookup(ConfigParameters, param);
}

std::string PinsText(unsigned long pins) {
    // Two pins fill 16 bits, so a larger value is no pin pair and is shown whole instead of losing
    // its upper bits. 0x060E gives "pins 6/14".
    if (pins > 0xFFFF)
        return Hex(pins);
    return "pins " + std::to_string(pins >> 8) + "/" + std::to_string(pins & 0xFF);
}

std::string ConfigValueText(unsigned long param, unsigned long value) {
    // The pin pair is the one parameter not shown as a plain decimal number.
    return param == J1962_PINS ? PinsText(value) : std::to_string(value);
}

// Groups protocols by how their messages are built, so a pin-selected variant counts as its plain
// protocol and CAN FD as raw CAN. A new CAN protocol ID falls to None until it is added here.
CanFamily CanFamilyOf(unsigned long protocolId) {
    switch (protocolId) {
    case CAN:
    case CAN_PS:
    case FD_CAN_PS:
        return CanFamily::Frames;
    case ISO15765:
    case ISO15765_PS:
        return CanFamily::Iso15765;
    default:
        return CanFamily::None;
    }
}

std::string FilterTypeName(unsigned long filterType) {
    return Lookup(FilterTypes, filterType);
}

std::string ConnectFlagNames(unsigned long flags) {
    return BitNames(ConnectFlags, flags);
}

std::string TxFlagNames(unsigned long flags) {
    return BitNames(TxFlags, flags);
}

std::string RxStatusNames(unsigned long flags) {
    return BitNames(RxStatusBits, flags);
}

namespace {

// Takes "0x" and one to eight digits, which keeps the result within 32 bits. On a bad digit it
// returns false with value already changed: "0x1G" leaves 1 there, so value counts only after
// true.
bool HexNumber(std::string_view text, unsigned long& value) {
    if (text.size() < 3 || text.size() > 10 || text.substr(0, 2) != "0x")
        return false;
    value = 0;
    for (const char c : text.substr(2)) {
        // Lower-case digits are refused, as Hex writes none.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        // Each digit moves the earlier ones up by four bits: "0x1F" goes from 1 to 1 * 16 + 15 =
        // 31.
        value = value << 4 | static_cast<unsigned long>(digit);
    }
    return true;
}

// The names are tried first and hexadecimal after them, the reverse of Lookup. Decimal text is not
// accepted, so a lone "0" fails here.
template <std::size_t N>
bool NumberIn(const NumberName (&table)[N], std::string_view text, unsigned long& value) {
    for (const NumberName& entry : table)
        if (text == entry.name) {
            value = entry.value;
            return true;
        }
    return HexNumber(text, value);
}

// Splits at the bars and joins the pieces' values. A piece may be a number with several bits, as
// BitNames writes the unnamed ones: "CAN_29BIT_ID|0x00000003" gives 0x103. An unknown name fails
// the whole text.
template <std::size_t N>
bool BitsIn(const NumberName (&table)[N], std::string_view text, unsigned long& value) {
    value = 0;
    // Zero is written without a name or "0x", so NumberIn would refuse it.
    if (text == "0")
        return true;
    while (!text.empty()) {
        const std::size_t bar = text.find('|');
        unsigned long bit = 0;
        // Without a bar, substr up to npos takes all that is left. An empty piece, from a leading
        // or doubled bar, matches no name and is too short for a number, so it fails here.
        if (!NumberIn(table, text.substr(0, bar), bit))
            return false;
        value |= bit;
        text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
        // A bar at the very end leaves nothing to read; without this test the loop would simply
        // stop and accept the text.
        if (bar != std::string_view::npos && text.empty())
            return false;
    }
    return true;
}

} // namespace

// The set must be the one the text was written with, since a name is looked up in that set's table
// alone. Value is to be used only when this returns true, as a failed reading may have changed it.
bool NumberOfName(NameSet set, std::string_view text, unsigned long& value) {
    switch (set) {
    case NameSet::Protocol:
        return NumberIn(Protocols, text, value);
    case NameSet::Error:
        return NumberIn(Errors, text, value);
    case NameSet::Ioctl:
        return NumberIn(Ioctls, text, value);
    case NameSet::ConfigParameter:
        return NumberIn(ConfigParameters, text, value);
    case NameSet::FilterType:
        return NumberIn(FilterTypes, text, value);
    case NameSet::ConnectFlags:
        return BitsIn(ConnectFlags, text, value);
    case NameSet::TxFlags:
        return BitsIn(TxFlags, text, value);
    case NameSet::RxStatus:
        return BitsIn(RxStatusBits, text, value);
    }
    // Reached only by a value that is none of the cases above; value is then left as it was.
    return false;
}
