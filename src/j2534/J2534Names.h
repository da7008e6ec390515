#pragma once

#include <string>
#include <string_view>

// The names the standard gives its numbers, for the readable trace. Each kind
// of number is decoded through one table; a value the table lacks renders as
// its number in hex ("0x0000002A"), never as a blank.

std::string ProtocolName(unsigned long protocolId);   // "ISO15765"
std::string ErrorName(long code);                     // "ERR_BUFFER_EMPTY"
std::string IoctlName(unsigned long ioctlId);         // "READ_VBATT"
std::string ConfigParameterName(unsigned long param); // "ISO15765_STMIN"
std::string FilterTypeName(unsigned long filterType); // "FLOW_CONTROL_FILTER"

// A configuration value as its parameter means it: J1962_PINS as its two
// pins ("pins 6/14"), every other value in decimal.
std::string ConfigValueText(unsigned long param, unsigned long value);
// J1962_PINS's value: "pins 3/11"; a value no pin pair fits, in hex.
std::string PinsText(unsigned long pins);

// Bit sets as names joined by '|', lowest bit first, with any bits no name
// covers as one trailing hex number ("CAN_29BIT_ID|0x00010000"); "0" for none.
std::string ConnectFlagNames(unsigned long flags);
std::string TxFlagNames(unsigned long flags);
std::string RxStatusNames(unsigned long flags);

// Whether a protocol's message data begins with the 4-byte CAN ID, and
// whether it carries ISO 15765 messages, where ISO15765_ADDR_TYPE puts an
// extended address byte after the ID.
enum class CanFamily { None, Frames, Iso15765 };
CanFamily CanFamilyOf(unsigned long protocolId);

// The other way, for whatever reads a trace back: the number a name (or a
// hex number "0x0000002A", or for bit sets names and hex joined by '|', or
// "0") stands for; false for anything else.
enum class NameSet {
    Protocol,
    Error,
    Ioctl,
    ConfigParameter,
    FilterType,
    ConnectFlags,
    TxFlags,
    RxStatus
};
bool NumberOfName(NameSet set, std::string_view text, unsigned long& value);
