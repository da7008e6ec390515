#pragma once

#include "probe/journal/core/TraceRecord.h"

#include <cstddef>
#include <cstdint>

// What a call's record keeps beside its numbers: runs of messages, texts and
// blocks of bytes, each still in the application's memory. A record is sized
// from them, its room taken, and then written; another of the application's
// threads may change a message in between, so the writing reads each
// message's size once and never goes past the room it was given.
struct RecordPart {
    ItemType type;
    ItemRole role;
    const void* data;
    std::uint32_t count; // messages, or bytes
    std::uint32_t size;  // of its items in the record
};

// How many of the count messages fit in room, and their size.
std::uint32_t FittingMessages(const PASSTHRU_MSG* msgs, std::uint32_t count, std::uint32_t room,
                              std::uint32_t& size);

// Writes the parts' items from at, in order, as long as each fits before
// end, and returns how many items it wrote.
std::uint16_t WriteParts(const RecordPart* parts, std::size_t count, unsigned char* at,
                         const unsigned char* end);
