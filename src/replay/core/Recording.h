#pragma once

// A recorded trace as the replay device answers from it: one pass over the
// file indexes its calls by what makes a call the same call again, and
// keeps what the answers need besides (its channels, the control units on
// them, the last values read). Only the index and these stay in memory, each
// of bounded size; a call's answer is read back from the file when asked.

#include "replay/core/TraceReader.h"

#include <cstdint>
#include <string>
#include <vector>

// What makes a call the same call again: its function, its in-arguments,
// which pointers were NULL, the messages and bytes it gave.
std::uint64_t CallKey(const RecordedCall& call);

// The bytes of a message after its CAN ID (and address byte): the UDS
// request or answer it carries, for ISO 15765 whole, for CAN the single or
// first frame's payload. False when the protocol carries no CAN ID.
struct UdsView {
    std::uint32_t canId = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
bool ViewUds(const RecordedMessage& message, UdsView& view);

constexpr std::uint32_t NoAddress = 0xFFFFFFFF;

struct RecordedChannel {
    std::uint32_t id = 0;
    std::uint32_t protocolId = 0;
    std::uint32_t baudRate = 0;
    std::uint64_t connectedAt = 0; // the offset of its connect
    // What a read that found nothing returned, and the error text after it:
    // [0] without a timeout, [1] with one.
    std::int32_t emptyResult[2] = {ERR_BUFFER_EMPTY, ERR_TIMEOUT};
    std::string emptyText[2];
    bool emptySeen[2] = {};
    std::int64_t emptyUs[2] = {}; // how long such a read took
    // What a read with a timeout returned when it found fewer than it asked for.
    std::int32_t partialResult = ERR_TIMEOUT;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> config; // last values read
    std::uint32_t lastRequestId = NoAddress;                     // while reading the file
    std::uint8_t lastService = 0;
};

// A control unit: a request address and its answer address on a channel,
// with the services it was asked for.
struct RecordedEcu {
    std::uint32_t channelId = 0;
    std::uint32_t requestId = 0;
    std::uint32_t answerId = NoAddress;
    std::uint32_t requests[256] = {}; // by service
    // The requests by name ("ReadDataByIdentifier F190"), the first so many
    // names; the others counted together.
    std::vector<std::pair<std::string, std::uint32_t>> named;
    std::uint32_t otherRequests = 0;
};

class Recording {
public:
    // Reads the whole source once; false, with why (a sentence), when it can't
    // be used: not a BUSPEEK_PROBE log, or not one call in it.
    bool Open(ByteSource& source, std::string& why);

    struct Entry {
        std::uint64_t key;
        std::uint64_t offset;
    };
    // The calls recorded with this key, in recorded order.
    std::pair<const Entry*, const Entry*> Calls(std::uint64_t key) const;

    const RecordedChannel* Channel(std::uint32_t id) const;
    // The channels of a protocol, in the order they were connected.
    std::vector<const RecordedChannel*> ChannelsOf(std::uint32_t protocolId) const;
    const std::vector<RecordedChannel>& Channels() const { return channels_; }
    const RecordedEcu* Ecu(std::uint32_t channelId, std::uint32_t requestId) const;
    const std::vector<RecordedEcu>& Ecus() const { return ecus_; }

    // The offset of the last successful call of an ioctl (FAST_INIT,
    // FIVE_BAUD_INIT, READ_VBATT, READ_PROG_VOLTAGE) or of the first
    // PassThruReadVersion that succeeded: NoOffset when none.
    static constexpr std::uint64_t NoOffset = ~0ull;
    std::uint64_t LastIoctl(std::uint32_t ioctlId) const;
    std::uint64_t Versions() const { return versions_; }
    std::uint32_t FirstDevice() const { return firstDevice_; }

    std::uint64_t CallCount() const { return calls_; }
    std::uint64_t Damaged() const { return damaged_; }
    std::uint64_t NotReturned() const { return notReturned_; }
    std::uint64_t Unindexed() const { return unindexed_; }
    const std::vector<std::string>& Header() const { return header_; }

    // Its channels, the control units by address, the requests each was
    // asked and how often; lines ending in CR LF.
    std::string Overview() const;

private:
    void Take(const RecordedCall& call);
    void LearnUds(const RecordedCall& call, RecordedChannel& channel);
    RecordedEcu* EcuFor(std::uint32_t channelId, std::uint32_t requestId);
    static void CountRequest(RecordedEcu& ecu, const UdsView& request);
    RecordedChannel* ChannelFor(std::uint32_t id);

    std::vector<Entry> index_;
    std::vector<RecordedChannel> channels_;
    std::vector<RecordedEcu> ecus_;
    struct LastIoctlAt {
        std::uint32_t ioctlId;
        std::uint64_t offset;
    };
    std::vector<LastIoctlAt> lastIoctls_;
    struct EmptyRead {
        std::uint32_t thread, channel, timed;
    };
    std::vector<EmptyRead> emptyReads_; // awaiting the error text after them
    std::uint64_t versions_ = NoOffset;
    std::uint32_t firstDevice_ = 1;
    bool deviceSeen_ = false;
    std::uint64_t calls_ = 0, damaged_ = 0, notReturned_ = 0, unindexed_ = 0;
    std::vector<std::string> header_;
};
