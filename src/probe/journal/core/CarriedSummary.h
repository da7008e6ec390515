#pragma once

// What the log's summary has counted so far, as a generation's carry record
// holds it (one Summary item of exactly this size) and the renderer keeps
// it: counts per key in tables of fixed room, and the first and last few
// examples, so that its size never grows with the session. Both builds
// agree on every byte.

#include <cstdint>
#include <initializer_list>

// A request, as much of it as names it again.
struct SummaryRequest {
    std::int64_t ticks; // when the write that carried it returned
    std::uint8_t bytes[6];
    std::uint8_t size; // of bytes, at most 6
    std::uint8_t reserved;
};
static_assert(sizeof(SummaryRequest) == 16, "summaries keep their layout");

struct SummaryService {
    std::uint32_t requests;
    std::uint32_t positive;
    std::uint8_t service;
    std::uint8_t reserved[3];
};

struct SummaryNegative {
    std::uint32_t count;
    std::uint8_t service;
    std::uint8_t code;
    std::uint8_t reserved[2];
};

constexpr std::uint32_t SummaryServices = 12;
constexpr std::uint32_t SummaryNegatives = 6;
constexpr std::uint32_t SummaryUnanswered = 2; // the first and the last so many

// A control unit: a request address and its answer address on a channel.
struct SummaryUnit {
    std::uint32_t channelId;
    std::uint32_t requestId; // NoAddress when only its answers were seen
    std::uint32_t answerId;  // NoAddress until an answer shows it
    std::uint32_t serviceCount;
    std::uint32_t negativeCount;
    std::uint32_t otherRequests; // of services past the table's room
    std::uint32_t otherNegatives;
    std::uint32_t pending; // responsePending answers
    std::uint32_t unanswered;
    std::uint32_t awaiting;           // 1: outstanding holds a request not answered yet
    std::uint32_t outstandingPending; // 1: it has had a responsePending
    std::uint32_t reserved;
    std::int64_t longestPendingUs;
    std::int64_t slowestUs;
    SummaryRequest longestPending;
    SummaryRequest slowest;
    SummaryRequest outstanding;
    SummaryRequest firstUnanswered[SummaryUnanswered];
    SummaryRequest lastUnanswered[SummaryUnanswered];
    SummaryService services[SummaryServices];
    SummaryNegative negatives[SummaryNegatives];
};

struct SummaryChannel {
    std::uint32_t channelId;
    std::uint32_t protocolId;
    std::uint32_t baudRate;
    std::uint32_t open; // 1 until disconnected
    std::int64_t opened;
    std::int64_t closed;
    std::uint64_t sent;
    std::uint64_t received;
};
static_assert(sizeof(SummaryChannel) == 48, "summaries keep their layout");

struct SummaryFailure {
    std::uint32_t function;
    std::int32_t result;
    std::uint32_t count;
    std::uint32_t reserved;
    std::int64_t first;
    std::int64_t last;
};
static_assert(sizeof(SummaryFailure) == 32, "summaries keep their layout");

// An exception or a hang inside the adapter: the first and the last.
struct SummaryTrouble {
    std::uint64_t count;
    std::int64_t firstTicks;
    std::int64_t lastTicks;
    std::uint32_t firstFunction;
    std::uint32_t lastFunction;
};
static_assert(sizeof(SummaryTrouble) == 32, "summaries keep their layout");

constexpr std::uint32_t SummaryUnits = 8;
constexpr std::uint32_t SummaryChannels = 8;
constexpr std::uint32_t SummaryFailures = 24;
constexpr std::uint32_t NoAddress = 0xFFFFFFFF;

struct CarriedSummary {
    std::uint32_t unitCount;
    std::uint32_t channelCount;
    std::uint32_t failureCount;
    std::uint32_t otherUnits; // messages of units past the table's room
    std::uint32_t otherChannels;
    std::uint32_t otherFailures;
    std::uint32_t started; // 1 once a call was seen
    std::uint32_t reserved;
    std::uint64_t calls;
    std::uint64_t notRecorded;
    std::uint64_t reserved2;
    std::int64_t firstTicks;
    std::int64_t lastTicks;
    SummaryTrouble exceptions;
    SummaryTrouble hangs;
    SummaryUnit units[SummaryUnits];
    SummaryChannel channels[SummaryChannels];
    SummaryFailure failures[SummaryFailures];
};
static_assert(sizeof(SummaryUnit) == 64 + 16 * 7 + 12 * 12 + 8 * 6, "summaries keep their layout");
static_assert(sizeof(CarriedSummary) % 8 == 0, "summaries keep their layout");

// Whether a summary read back from disk may be used: its counts within the
// tables' room. Every other field is a number shown as it is.
inline bool SoundSummary(const CarriedSummary& summary) {
    if (summary.unitCount > SummaryUnits || summary.channelCount > SummaryChannels ||
        summary.failureCount > SummaryFailures)
        return false;
    for (std::uint32_t i = 0; i < summary.unitCount; ++i) {
        const SummaryUnit& unit = summary.units[i];
        if (unit.serviceCount > SummaryServices || unit.negativeCount > SummaryNegatives)
            return false;
        for (const SummaryRequest* request :
             {&unit.longestPending, &unit.slowest, &unit.outstanding, &unit.firstUnanswered[0],
              &unit.firstUnanswered[1], &unit.lastUnanswered[0], &unit.lastUnanswered[1]})
            if (request->size > sizeof request->bytes)
                return false;
    }
    return true;
}
