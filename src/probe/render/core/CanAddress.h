#pragma once

#include "j2534/J2534Names.h"
#include "probe/journal/core/TraceRecord.h"

// Where a message of the CAN family says it goes: the 4-byte CAN ID its data
// begins with and, for ISO 15765 with extended addressing, the address byte
// after it. The log and the capture read it the same way.
struct CanAddress {
    std::uint32_t id;
    bool extendedId; // 29 bits: so flagged, or too large for 11
    bool hasAddressByte;
    unsigned char addressByte;
    std::uint32_t length; // the bytes of the data it takes: 4, or 5 with the address byte
};

// False when the message's protocol carries no CAN ID, or its data is too
// short for the address.
inline bool ReadCanAddress(const MessageFields& fields, bool received, const unsigned char* data,
                           std::uint32_t size, CanAddress& address) {
    const CanFamily family = CanFamilyOf(fields.protocolId);
    const unsigned long flags = received ? fields.rxStatus : fields.txFlags;
    const bool addressByte = family == CanFamily::Iso15765 && (flags & ISO15765_ADDR_TYPE);
    const std::uint32_t length = addressByte ? 5 : 4;
    if (family == CanFamily::None || size < length)
        return false;
    const std::uint32_t id =
        static_cast<std::uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    address = {id, (flags & CAN_29BIT_ID) || id > 0x7FF, addressByte,
               addressByte ? data[4] : static_cast<unsigned char>(0), length};
    return true;
}
