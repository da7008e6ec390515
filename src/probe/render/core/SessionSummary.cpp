#include "probe/render/core/SessionSummary.h"

#include "probe/render/core/Format.h"
#include "j2534/J2534Names.h"
#include "j2534/UdsNames.h"
#include "probe/render/core/CanAddress.h"
#include "probe/render/core/MessageName.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char* const FunctionNames[] = {
#define J2534_NAME(name, params) #name,
    J2534_FUNCTIONS(J2534_NAME)
#undef J2534_NAME
};

const char* FunctionName(std::uint32_t function) {
    return function < static_cast<std::uint32_t>(J2534Function::Count) ? FunctionNames[function]
                                                                       : "an unknown function";
}

bool Is(const RecordHeader& record, J2534Function function) {
    return record.kind == static_cast<std::uint16_t>(function);
}

// The answer address a request address has by the usual assignment: the
// OBD range's eight pairs and the 29-bit normal fixed addresses.
std::uint32_t UsualPartner(std::uint32_t id) {
    if ((id >= 0x7E0 && id <= 0x7E7))
        return id + 8;
    if (id >= 0x7E8 && id <= 0x7EF)
        return id - 8;
    if ((id & 0xFFFF0000) == 0x18DA0000)
        return 0x18DA0000 | (id & 0xFF) << 8 | (id >> 8 & 0xFF);
    return NoAddress;
}

std::string Address(std::uint32_t id) {
    if (id == NoAddress)
        return "?";
    return Format(id > 0x7FF ? "%08X" : "%03X", id);
}

std::string Span(std::int64_t us) {
    if (us < 1000)
        return Format("%lld us", static_cast<long long>(us));
    if (us < 1000000)
        return Format("%.1f ms", static_cast<double>(us) / 1e3);
    return Format("%.1f s", static_cast<double>(us) / 1e6);
}

constexpr const char* Eol = "\r\n";

// "  Label       text": every line of the summary, its label in 12 columns.
std::string Line(const char* indent, const char* label, const std::string& text) {
    return Format("%s%-12s", indent, label) + text + Eol;
}

} // namespace

void SessionSummary::Render(const RecordHeader& record) {
    if (record.kind == TraceFaultKind || record.kind == TraceHangKind) {
        SummaryTrouble& trouble = record.kind == TraceFaultKind ? state_.exceptions : state_.hangs;
        const std::int64_t at = record.kind == TraceFaultKind ? record.endTicks : record.startTicks;
        if (trouble.count++ == 0) {
            trouble.firstTicks = at;
            trouble.firstFunction = record.args[0];
        }
        trouble.lastTicks = at;
        trouble.lastFunction = record.args[0];
        return;
    }
    if (IsUnwoundKind(record.kind)) {
        Call(record);
        return;
    }
    if (record.kind >= static_cast<std::uint16_t>(J2534Function::Count))
        return;
    Call(record);
    if (record.result != STATUS_NOERROR &&
        !(Is(record, J2534Function::PassThruReadMsgs) && record.result == ERR_BUFFER_EMPTY))
        Failed(record, record.kind);
    if (Is(record, J2534Function::PassThruConnect) && record.result == STATUS_NOERROR &&
        (record.present & 16)) {
        if (state_.channelCount == SummaryChannels)
            ++state_.otherChannels;
        else
            state_.channels[state_.channelCount++] = {
                record.args[4], record.args[1], record.args[3], 1, record.endTicks, 0, 0, 0};
    } else if (Is(record, J2534Function::PassThruDisconnect) && record.result == STATUS_NOERROR) {
        for (std::uint32_t i = 0; i < state_.channelCount; ++i)
            if (state_.channels[i].channelId == record.args[0] && state_.channels[i].open) {
                state_.channels[i].open = 0;
                state_.channels[i].closed = record.endTicks;
            }
    } else if (Is(record, J2534Function::PassThruClose) && record.result == STATUS_NOERROR) {
        for (std::uint32_t i = 0; i < state_.channelCount; ++i)
            if (state_.channels[i].open) {
                state_.channels[i].open = 0;
                state_.channels[i].closed = record.endTicks;
            }
    } else if (Is(record, J2534Function::PassThruReadMsgs) ||
               Is(record, J2534Function::PassThruWriteMsgs)) {
        Messages(record);
    }
}

void SessionSummary::Call(const RecordHeader& record) {
    if (!state_.started) {
        state_.started = 1;
        state_.firstTicks = record.startTicks;
    }
    state_.lastTicks = std::max(state_.lastTicks, record.endTicks);
    ++state_.calls;
}

void SessionSummary::Failed(const RecordHeader& record, std::uint32_t function) {
    SummaryFailure* found = nullptr;
    for (std::uint32_t i = 0; i < state_.failureCount; ++i)
        if (state_.failures[i].function == function && state_.failures[i].result == record.result)
            found = &state_.failures[i];
    if (!found) {
        if (state_.failureCount == SummaryFailures) {
            ++state_.otherFailures;
            return;
        }
        found = &state_.failures[state_.failureCount++];
        *found = {function, record.result, 0, 0, record.startTicks, 0};
    }
    ++found->count;
    found->last = record.startTicks;
}

// A channel ID used again after its disconnect is a channel of its own.
SummaryChannel* SessionSummary::ChannelFor(std::uint32_t channelId) {
    for (std::uint32_t i = state_.channelCount; i-- > 0;)
        if (state_.channels[i].channelId == channelId && state_.channels[i].open)
            return &state_.channels[i];
    return nullptr;
}

void SessionSummary::Messages(const RecordHeader& record) {
    SummaryChannel* channel = ChannelFor(record.args[0]);
    if (!channel)
        return;
    RefusedMessages refused(record);
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        if (!refused.Refused(item))
            Message(*channel, item, payload, record.endTicks);
    });
}

void SessionSummary::Message(SummaryChannel& channel, const ItemHeader& item,
                             const unsigned char* payload, std::int64_t ticks) {
    MessageFields fields;
    if (item.type != static_cast<std::uint16_t>(ItemType::Message) || item.length < sizeof fields)
        return;
    std::memcpy(&fields, payload, sizeof fields);
    const bool received = item.role == static_cast<std::uint16_t>(ItemRole::Received);
    if (item.role != static_cast<std::uint16_t>(ItemRole::Sent) && !received)
        return;
    // Echoes and indications are not messages of their own.
    if (received && (fields.rxStatus & (TX_MSG_TYPE | TX_INDICATION | START_OF_MESSAGE)))
        return;
    ++(received ? channel.received : channel.sent);
    const unsigned char* data = payload + sizeof fields;
    const std::uint32_t size = item.length - static_cast<std::uint32_t>(sizeof fields);
    CanAddress address;
    if (CanFamilyOf(fields.protocolId) != CanFamily::Iso15765 ||
        !ReadCanAddress(fields, received, data, size, address) || size <= address.length)
        return;
    SummaryUnit* unit = UnitFor(channel.channelId, address.id, received);
    if (!unit)
        return;
    if (received)
        Answer(*unit, data + address.length, size - address.length, ticks);
    else
        Request(*unit, data + address.length, size - address.length, ticks);
}

// The unit a request goes to or an answer comes from. An answer from an
// address no unit knows answers the unit that awaits one without knowing
// its answer address yet.
SummaryUnit* SessionSummary::UnitFor(std::uint32_t channelId, std::uint32_t id, bool answer) {
    for (std::uint32_t i = 0; i < state_.unitCount; ++i) {
        const SummaryUnit& unit = state_.units[i];
        if (unit.channelId == channelId && (answer ? unit.answerId : unit.requestId) == id)
            return &state_.units[i];
    }
    if (answer)
        for (std::uint32_t i = 0; i < state_.unitCount; ++i) {
            SummaryUnit& unit = state_.units[i];
            if (unit.channelId == channelId && unit.answerId == NoAddress && unit.awaiting) {
                unit.answerId = id;
                return &unit;
            }
        }
    if (state_.unitCount == SummaryUnits) {
        ++state_.otherUnits;
        return nullptr;
    }
    SummaryUnit& unit = state_.units[state_.unitCount++];
    unit = {};
    unit.channelId = channelId;
    unit.requestId = answer ? UsualPartner(id) : id;
    unit.answerId = answer ? id : UsualPartner(id);
    return &unit;
}

namespace {

SummaryRequest RequestOf(const unsigned char* data, std::uint32_t size, std::int64_t ticks) {
    SummaryRequest request = {};
    request.ticks = ticks;
    request.size = static_cast<std::uint8_t>(std::min<std::uint32_t>(size, sizeof request.bytes));
    std::memcpy(request.bytes, data, request.size);
    return request;
}

SummaryService* ServiceOf(SummaryUnit& unit, unsigned char service) {
    for (std::uint32_t i = 0; i < unit.serviceCount; ++i)
        if (unit.services[i].service == service)
            return &unit.services[i];
    if (unit.serviceCount == SummaryServices)
        return nullptr;
    SummaryService& added = unit.services[unit.serviceCount++];
    added = {0, 0, service, {}};
    return &added;
}

void Unanswered(SummaryUnit& unit, const SummaryRequest& request) {
    if (unit.unanswered < SummaryUnanswered)
        unit.firstUnanswered[unit.unanswered] = request;
    ++unit.unanswered;
    std::memmove(&unit.lastUnanswered[0], &unit.lastUnanswered[1],
                 sizeof unit.lastUnanswered - sizeof unit.lastUnanswered[0]);
    unit.lastUnanswered[SummaryUnanswered - 1] = request;
}

} // namespace

void SessionSummary::Request(SummaryUnit& unit, const unsigned char* data, std::uint32_t size,
                             std::int64_t ticks) {
    const UdsMeaning meaning = UdsMeaningOf(data, size, false);
    if (SummaryService* service = ServiceOf(unit, meaning.service))
        ++service->requests;
    else
        ++unit.otherRequests;
    if (unit.awaiting)
        Unanswered(unit, unit.outstanding);
    unit.awaiting = meaning.noAnswerWanted ? 0 : 1;
    unit.outstandingPending = 0;
    unit.outstanding = RequestOf(data, size, ticks);
}

void SessionSummary::Answer(SummaryUnit& unit, const unsigned char* data, std::uint32_t size,
                            std::int64_t ticks) {
    const UdsMeaning meaning = UdsMeaningOf(data, size, true);
    if (meaning.kind == UdsKind::None)
        return;
    if (meaning.kind == UdsKind::Pending) {
        ++unit.pending;
        unit.outstandingPending = unit.awaiting;
        return;
    }
    if (meaning.kind == UdsKind::Positive) {
        if (SummaryService* service = ServiceOf(unit, meaning.service))
            ++service->positive;
    } else {
        SummaryNegative* found = nullptr;
        for (std::uint32_t i = 0; i < unit.negativeCount; ++i)
            if (unit.negatives[i].service == meaning.service &&
                unit.negatives[i].code == meaning.code)
                found = &unit.negatives[i];
        if (!found && unit.negativeCount < SummaryNegatives) {
            found = &unit.negatives[unit.negativeCount++];
            *found = {0, meaning.service, meaning.code, {}};
        }
        found ? ++found->count : ++unit.otherNegatives;
    }
    if (!unit.awaiting)
        return;
    unit.awaiting = 0;
    const std::int64_t waited = clock_.Microseconds(unit.outstanding.ticks, ticks);
    if (waited >= unit.slowestUs) {
        unit.slowestUs = waited;
        unit.slowest = unit.outstanding;
    }
    if (unit.outstandingPending && waited >= unit.longestPendingUs) {
        unit.longestPendingUs = waited;
        unit.longestPending = unit.outstanding;
    }
}

void SessionSummary::Resume(const CarriedSummary& carried) {
    if (SoundSummary(carried))
        state_ = carried;
}

namespace {

struct Names {
    const TraceClock& clock;
    bool obd;

    std::string Request(const SummaryRequest& request) const {
        return UdsMessageName(request.bytes, request.size, false, obd) +
               Format(" at %.6f s", clock.Seconds(request.ticks));
    }
};

std::string ChannelLabel(const CarriedSummary& state, std::uint32_t channelId) {
    for (std::uint32_t i = state.channelCount; i-- > 0;)
        if (state.channels[i].channelId == channelId)
            return Format("ch %u ", channelId) + ProtocolName(state.channels[i].protocolId) +
                   Format(" %u", state.channels[i].baudRate);
    return Format("ch %u", channelId);
}

std::string UnitLines(const CarriedSummary& state, SummaryUnit unit, const TraceClock& clock) {
    if (unit.awaiting)
        Unanswered(unit, unit.outstanding);
    const Names names = {clock, IsObdAddress(unit.requestId) || IsObdAddress(unit.answerId)};
    std::string text = Line("  ", "ECU",
                            Address(unit.requestId) + "/" + Address(unit.answerId) + " on " +
                                ChannelLabel(state, unit.channelId));
    std::string requests, positive;
    for (std::uint32_t i = 0; i < unit.serviceCount; ++i) {
        const SummaryService& service = unit.services[i];
        const std::string name = UdsServiceName(service.service, names.obd);
        if (service.requests)
            requests += (requests.empty() ? "" : ", ") + name + Format(" x%u", service.requests);
        if (service.positive)
            positive += (positive.empty() ? "" : ", ") + name + Format(" x%u", service.positive);
    }
    if (unit.otherRequests)
        requests += Format(", other services x%u", unit.otherRequests);
    text += Line("    ", "Requests", requests.empty() ? "none" : requests);
    text += Line("    ", "Positive", positive.empty() ? "none" : positive);
    std::string negative;
    for (std::uint32_t i = 0; i < unit.negativeCount; ++i)
        negative += (negative.empty() ? "" : ", ") +
                    UdsServiceName(unit.negatives[i].service, names.obd) + " " +
                    UdsResponseCodeText(unit.negatives[i].code) +
                    Format(" x%u", unit.negatives[i].count);
    if (unit.otherNegatives)
        negative += Format(", other codes x%u", unit.otherNegatives);
    text += Line("    ", "Negative", negative.empty() ? "none" : negative);
    if (unit.pending)
        text += Line("    ", "Pending",
                     Format("responsePending (78) x%u", unit.pending) +
                         (unit.longestPendingUs || unit.longestPending.size
                              ? ", longest wait " + Span(unit.longestPendingUs) + " for " +
                                    names.Request(unit.longestPending)
                              : std::string()));
    if (unit.slowest.size)
        text +=
            Line("    ", "Slowest", Span(unit.slowestUs) + " for " + names.Request(unit.slowest));
    if (unit.unanswered) {
        std::string list;
        const std::uint32_t first = std::min(unit.unanswered, SummaryUnanswered);
        for (std::uint32_t i = 0; i < first; ++i)
            list += (i ? ", " : "") + names.Request(unit.firstUnanswered[i]);
        const std::uint32_t rest = std::min(unit.unanswered - first, SummaryUnanswered);
        if (unit.unanswered > first + rest)
            list += ", ...";
        for (std::uint32_t i = SummaryUnanswered - rest; i < SummaryUnanswered; ++i)
            list += ", " + names.Request(unit.lastUnanswered[i]);
        text += Line("    ", "Unanswered", Format("x%u: ", unit.unanswered) + list);
    }
    return text;
}

std::string TroubleText(const SummaryTrouble& trouble, const TraceClock& clock) {
    if (!trouble.count)
        return "none";
    std::string text =
        Format("x%llu, first in %s at %.6f s", static_cast<unsigned long long>(trouble.count),
               FunctionName(trouble.firstFunction), clock.Seconds(trouble.firstTicks));
    if (trouble.count > 1)
        text += Format(", last in %s at %.6f s", FunctionName(trouble.lastFunction),
                       clock.Seconds(trouble.lastTicks));
    return text;
}

} // namespace

std::string SessionSummary::Text() const {
    if (!state_.started)
        return {};
    const double first = clock_.Seconds(state_.firstTicks);
    const double last = clock_.Seconds(state_.lastTicks);
    std::string text = std::string(Eol) + "Summary" + Eol;
    text += Line("  ", "Session",
                 Span(clock_.Microseconds(state_.firstTicks, state_.lastTicks)) +
                     Format(", %llu calls, %.6f to %.6f s",
                            static_cast<unsigned long long>(state_.calls), first, last));
    for (std::uint32_t i = 0; i < state_.channelCount; ++i) {
        const SummaryChannel& channel = state_.channels[i];
        const std::int64_t until = channel.open ? state_.lastTicks : channel.closed;
        text += Line("  ", "Channel",
                     ChannelLabel(state_, channel.channelId) +
                         Format(": TX %llu, RX %llu, open %.6f to %.6f s",
                                static_cast<unsigned long long>(channel.sent),
                                static_cast<unsigned long long>(channel.received),
                                clock_.Seconds(channel.opened), clock_.Seconds(until)) +
                         (channel.open ? " (still open)" : "") + " (" +
                         Span(clock_.Microseconds(channel.opened, until)) + ")");
    }
    if (state_.otherChannels)
        text += Line("  ", "Channel", Format("%u more not counted", state_.otherChannels));
    for (std::uint32_t i = 0; i < state_.unitCount; ++i)
        text += UnitLines(state_, state_.units[i], clock_);
    if (state_.otherUnits)
        text += Line("  ", "ECU", Format("more: %u messages not counted", state_.otherUnits));
    std::string failed;
    for (std::uint32_t i = 0; i < state_.failureCount; ++i) {
        const SummaryFailure& failure = state_.failures[i];
        text +=
            Line("  ", "Failed",
                 std::string(FunctionName(failure.function)) + " " + ErrorName(failure.result) +
                     Format(" (0x%02X)", static_cast<unsigned>(failure.result)) +
                     Format(" x%u, first at %.6f s", failure.count, clock_.Seconds(failure.first)) +
                     (failure.count > 1 ? Format(", last at %.6f s", clock_.Seconds(failure.last))
                                        : std::string()));
    }
    if (state_.otherFailures)
        text += Line("  ", "Failed", Format("x%u more of other kinds", state_.otherFailures));
    if (!state_.failureCount && !state_.otherFailures)
        text += Line("  ", "Failed", "none");
    text += Line("  ", "Exceptions", TroubleText(state_.exceptions, clock_));
    text += Line("  ", "Hangs", TroubleText(state_.hangs, clock_));
    text += Line("  ", "Unrecorded",
                 state_.notRecorded
                     ? Format("%llu calls", static_cast<unsigned long long>(state_.notRecorded))
                     : "none");
    return text;
}
