#pragma once

#include <cstdint>

// The calls inside the adapter right now, one slot each, in a small mapped
// file beside the journal (<trace>.calls). A call's entry record is written
// into a free slot on its way in and the slot is freed once its return
// record is in the journal: a call costs the journal nothing more, and a
// process that ends mid-call leaves the call behind for whoever completes
// its trace.
struct CallTableHeader {
    char magic[8];
    std::uint32_t slotCount;
    std::uint32_t slotSize; // a slot's state word, then its entry record
    std::uint32_t processId;
    std::uint32_t reserved;
    std::uint64_t processCreation;
    char baseName[160];
};

constexpr char CallTableMagic[8] = {'B', 'P', 'C', 'A', 'L', 'L', 'S', '1'};
constexpr std::uint32_t CallTableHeaderSize = 256;
constexpr std::uint32_t CallSlotCount = 64;
// Room for a whole ISO 15765 message and then some.
constexpr std::uint32_t CallSlotSize = 8192;
constexpr std::uint32_t CallSlotRecordOffset = 8;
constexpr std::uint32_t CallTableSize = CallTableHeaderSize + CallSlotCount * CallSlotSize;
static_assert(sizeof(CallTableHeader) <= CallTableHeaderSize, "the header fits its room");

// A slot's state, in the low two bits of its state word; the bits above
// count the slot's uses, so that a reader tells a slot taken again from the
// one it began to read. A slot being written when the process ended holds
// nothing to trust.
enum class CallSlotState : std::uint32_t { Free = 0, Writing = 1, InFlight = 2 };
constexpr std::uint32_t CallSlotStateMask = 3;
