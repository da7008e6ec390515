#include "probe/capture/core/RecordParts.h"

#include <cstddef>
#include <cstring>

namespace {

// Room left from at to end for an item whose payload is length bytes.
bool Fits(const unsigned char* at, const unsigned char* end, std::uint32_t length) {
    return at <= end && ItemSize(length) <= static_cast<std::size_t>(end - at);
}

void Store32(unsigned char* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// The message's fields are read once, each straight into the item's own:
// its data is kept as long as the size written beside it says. (Gathered
// first, the fields were read back from the stack in wider loads than they
// were stored with, which waits for the stores at every message.)
unsigned char* PutMessage(unsigned char* at, const unsigned char* end, ItemRole role,
                          const PASSTHRU_MSG& msg) {
    const volatile PASSTHRU_MSG& shared = msg;
    const std::uint32_t dataSize = shared.DataSize;
    const std::uint32_t kept = KeptDataSize(dataSize);
    constexpr std::uint32_t FieldsSize = sizeof(MessageFields);
    if (!Fits(at, end, FieldsSize + kept))
        return nullptr;
    const ItemHeader item = {static_cast<std::uint16_t>(ItemType::Message),
                             static_cast<std::uint16_t>(role), FieldsSize + kept};
    std::memcpy(at, &item, sizeof item);
    unsigned char* fields = at + sizeof item;
    Store32(fields + offsetof(MessageFields, protocolId), shared.ProtocolID);
    Store32(fields + offsetof(MessageFields, rxStatus), shared.RxStatus);
    Store32(fields + offsetof(MessageFields, txFlags), shared.TxFlags);
    Store32(fields + offsetof(MessageFields, timestamp), shared.Timestamp);
    Store32(fields + offsetof(MessageFields, dataSize), dataSize);
    Store32(fields + offsetof(MessageFields, extraDataIndex), shared.ExtraDataIndex);
    CopyBytes(fields + FieldsSize, msg.Data, kept);
    return at + ItemSize(item.length);
}

std::uint32_t MessageItemSize(const PASSTHRU_MSG& msg) {
    return ItemSize(sizeof(MessageFields) + KeptDataSize(msg.DataSize));
}

} // namespace

std::uint32_t FittingMessages(const PASSTHRU_MSG* msgs, std::uint32_t count, std::uint32_t room,
                              std::uint32_t& size) {
    size = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t item = MessageItemSize(msgs[i]);
        if (item > room - size)
            return i;
        size += item;
    }
    return count;
}

std::uint16_t WriteParts(const RecordPart* parts, std::size_t count, unsigned char* at,
                         const unsigned char* end) {
    std::uint16_t items = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const RecordPart& part = parts[p];
        if (part.type != ItemType::Message) {
            if (!Fits(at, end, part.count))
                return items;
            at = PutItem(at, part.type, part.role, part.data, part.count);
            ++items;
            continue;
        }
        const auto* msgs = static_cast<const PASSTHRU_MSG*>(part.data);
        for (std::uint32_t i = 0; i < part.count; ++i, ++items) {
            at = PutMessage(at, end, part.role, msgs[i]);
            if (!at)
                return items;
        }
    }
    return items;
}
