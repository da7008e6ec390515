#pragma once

#include "live/core/LiveStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// No block of a trace is longer: a packet block holds one message of at most
// a few kilobytes and options of at most 64 KB each. A longer length is
// damage, and a reader never needs more of a file at once than this.
constexpr std::uint32_t MaxTraceBlock = 1 << 20;

// Follows one trace's pcapng file as it is written and passes its packets on
// to the live stream, each channel's interface renamed with the process
// ("j2534_client 292 ch 12 ISO15765 500000"). The file is untrusted: every
// length is checked against what is there; a block not yet written whole is
// waited for; damaged bytes are passed over to the next block that checks
// out, with a note in the stream saying what was skipped. The trace's own
// notes (its "BUSPEEK_PROBE notes" interface) join the stream's notes,
// each said with the process's label.
class TraceFollower {
public:
    // label: the process, put before each channel's name. Packets in blocks
    // that start before skipBefore (those in the file when the capture
    // began) are not passed on; their interfaces are still learnt.
    TraceFollower(std::string label, std::uint64_t skipBefore = 0);

    // data: the file from Offset() on, as far as it is written. Moves
    // Offset() past every block taken.
    void Take(const unsigned char* data, std::size_t size, LiveStream& stream, std::uint64_t nowUs);
    std::uint64_t Offset() const { return offset_; }
    // How many notes of damage it has made.
    std::uint64_t Damage() const { return damage_; }

private:
    static constexpr std::uint32_t NotInStream = 0xFFFFFFFF;

    struct Interface {
        bool usable;
        bool notes;
        std::string body; // as the stream describes it
        std::uint32_t streamId;
    };

    void Block(const unsigned char* block, std::uint32_t length, std::uint64_t at,
               LiveStream& stream, std::uint64_t nowUs);
    void Section(const unsigned char* body, std::uint32_t size, std::uint64_t at,
                 LiveStream& stream, std::uint64_t nowUs);
    void InterfaceBlock(const unsigned char* body, std::uint32_t size, std::uint64_t at,
                        LiveStream& stream, std::uint64_t nowUs);
    void Packet(const unsigned char* body, std::uint32_t size, std::uint64_t at, LiveStream& stream,
                std::uint64_t nowUs);
    void Damaged(std::uint64_t at, const char* what, LiveStream& stream, std::uint64_t nowUs);
    void EndOfDamage(LiveStream& stream, std::uint64_t nowUs);

    const std::string label_;
    const std::uint64_t skipBefore_;
    std::uint64_t offset_ = 0;
    std::vector<Interface> interfaces_;
    // Where the bytes being passed over began, and how many there are.
    std::uint64_t damagedAt_ = 0;
    std::uint64_t damagedBytes_ = 0;
    std::uint64_t damage_ = 0;
};
