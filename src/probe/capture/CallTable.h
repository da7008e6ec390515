#pragma once

#include "probe/journal/MappedFile.h"
#include "probe/journal/core/CallTableFormat.h"
#include "probe/journal/core/TraceRecord.h"

#include <cstdint>
#include <string>
#include <vector>

// The calls inside the adapter right now, in the file whose layout
// CallTableFormat.h gives.
class CallTable {
public:
    // folder ends in a backslash; constants: the trace's.
    CallTable(const std::string& folder, const SegmentHeader& constants);

    explicit operator bool() const { return static_cast<bool>(view_); }

    // A slot for a call and its room for the entry record, or null when
    // every slot is taken. The call keeps the slot's number (held, -1 for
    // none) itself: thread-local storage of the runtime's may be gone when a
    // call comes from another library's cleanup at process exit. Publish
    // makes the entry visible; Release frees the slot once the call has
    // returned.
    RecordHeader* Claim(std::uint32_t& room, int& held) noexcept;
    void Publish(int held) noexcept;
    void Release(int& held) noexcept;
    // The entry a held slot was published with, or null.
    const RecordHeader* Entry(int held) const noexcept;

    // The renderer's look: the headers of the entries in flight now.
    std::vector<RecordHeader> InFlight() const;

private:
    std::uint32_t* State(std::uint32_t slot) const;
    void SetHeldState(int held, CallSlotState state) noexcept;

    MappedFile file_;
    MappedView view_;
};

// The file's name for a trace.
std::string CallTablePath(const std::string& folder, const char* baseName);
