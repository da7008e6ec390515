#include "probe/capture/CallTable.h"

#include "platform/ThreadValue.h"

#include <cstring>

namespace {

// The slot the calling thread holds (its number plus one), in the system's
// storage: the call itself keeps it too, but an application's own handler
// may unwind the thread past the call without its return.
const ThreadValue threadSlot;

} // namespace

std::string CallTablePath(const std::string& folder, const char* baseName) {
    return folder + baseName + ".calls";
}

CallTable::CallTable(const std::string& folder, const SegmentHeader& constants)
    : file_(MappedFile::Create(CallTablePath(folder, constants.baseName), CallTableSize)),
      view_(file_.View()) {
    if (!view_)
        return;
    CallTableHeader header = {};
    std::memcpy(header.magic, CallTableMagic, sizeof header.magic);
    header.slotCount = CallSlotCount;
    header.slotSize = CallSlotSize;
    header.processId = constants.processId;
    header.processCreation = constants.processCreation;
    std::memcpy(header.baseName, constants.baseName, sizeof header.baseName);
    std::memcpy(view_.Data(), &header, sizeof header);
}

std::uint32_t* CallTable::State(std::uint32_t slot) const {
    return reinterpret_cast<std::uint32_t*>(view_.Data() + CallTableHeaderSize +
                                            std::uint64_t{slot} * CallSlotSize);
}

RecordHeader* CallTable::Claim(std::uint32_t& room, int& held) noexcept {
    // A call an unwind carried its thread out of is over all the same.
    if (void* const left = threadSlot.Get()) {
        int stale = static_cast<int>(reinterpret_cast<std::uintptr_t>(left)) - 1;
        Release(stale);
    }
    const std::uint32_t first = GetCurrentThreadId() % CallSlotCount;
    for (std::uint32_t i = 0; i < CallSlotCount; ++i) {
        const std::uint32_t slot = (first + i) % CallSlotCount;
        std::uint32_t word = __atomic_load_n(State(slot), __ATOMIC_RELAXED);
        const std::uint32_t taken =
            (word & ~CallSlotStateMask) + 4 + static_cast<std::uint32_t>(CallSlotState::Writing);
        if ((word & CallSlotStateMask) == static_cast<std::uint32_t>(CallSlotState::Free) &&
            __atomic_compare_exchange_n(State(slot), &word, taken, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            held = static_cast<int>(slot);
            threadSlot.Set(reinterpret_cast<void*>(std::uintptr_t{slot} + 1));
            room = CallSlotSize - CallSlotRecordOffset;
            return reinterpret_cast<RecordHeader*>(reinterpret_cast<unsigned char*>(State(slot)) +
                                                   CallSlotRecordOffset);
        }
    }
    return nullptr;
}

// Only the holding thread writes its slot's word once it is taken.
void CallTable::SetHeldState(int held, CallSlotState state) noexcept {
    std::uint32_t* word = State(static_cast<std::uint32_t>(held));
    const std::uint32_t uses = __atomic_load_n(word, __ATOMIC_RELAXED) & ~CallSlotStateMask;
    __atomic_store_n(word, uses | static_cast<std::uint32_t>(state), __ATOMIC_RELEASE);
}

void CallTable::Publish(int held) noexcept {
    if (held >= 0 && static_cast<std::uint32_t>(held) < CallSlotCount)
        SetHeldState(held, CallSlotState::InFlight);
}

void CallTable::Release(int& held) noexcept {
    if (held < 0 || static_cast<std::uint32_t>(held) >= CallSlotCount)
        return;
    SetHeldState(held, CallSlotState::Free);
    held = -1;
    threadSlot.Set(nullptr);
}

const RecordHeader* CallTable::Entry(int held) const noexcept {
    if (held < 0 || static_cast<std::uint32_t>(held) >= CallSlotCount ||
        (__atomic_load_n(State(static_cast<std::uint32_t>(held)), __ATOMIC_RELAXED) &
         CallSlotStateMask) != static_cast<std::uint32_t>(CallSlotState::InFlight))
        return nullptr;
    return reinterpret_cast<const RecordHeader*>(
        reinterpret_cast<const unsigned char*>(State(static_cast<std::uint32_t>(held))) +
        CallSlotRecordOffset);
}

std::vector<RecordHeader> CallTable::InFlight() const {
    std::vector<RecordHeader> calls;
    for (std::uint32_t slot = 0; slot < CallSlotCount; ++slot) {
        const std::uint32_t word = __atomic_load_n(State(slot), __ATOMIC_ACQUIRE);
        if ((word & CallSlotStateMask) != static_cast<std::uint32_t>(CallSlotState::InFlight))
            continue;
        RecordHeader entry;
        std::memcpy(&entry,
                    reinterpret_cast<const unsigned char*>(State(slot)) + CallSlotRecordOffset,
                    sizeof entry);
        // Freed and taken again while being read: the next look sees it.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(State(slot), __ATOMIC_RELAXED) == word)
            calls.push_back(entry);
    }
    return calls;
}
