#pragma once

#include "j2534/UdsNames.h"
#include "probe/render/core/CanAddress.h"

#include <string>

// Whether a message is a control unit's answer: received, and neither the
// echo of a sent one nor an indication about one.
inline bool IsAnswer(const MessageFields& fields, bool received) {
    return received && !(fields.rxStatus & (TX_MSG_TYPE | TX_INDICATION));
}

// What an ISO 15765 message says, by its UDS or OBD name; "" for other
// protocols, a first-frame indication, and a message with no bytes past
// its address. The log and the capture name messages the same.
inline std::string MessageName(const MessageFields& fields, bool received,
                               const unsigned char* data, std::uint32_t size,
                               const CanAddress& address) {
    if (CanFamilyOf(fields.protocolId) != CanFamily::Iso15765 ||
        (received && (fields.rxStatus & START_OF_MESSAGE)) || size <= address.length)
        return {};
    return UdsMessageName(data + address.length, size - address.length, IsAnswer(fields, received),
                          IsObdAddress(address.id));
}
