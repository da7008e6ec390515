#include "replay/core/Conversation.h"

#include "replay/core/EcuAnswers.h"

#include "j2534/J2534Names.h"

#include <algorithm>

namespace {

// How far after a request the recording is searched for what was read
// after it: a few seconds of a busy bus.
constexpr int MaxBlocksHeard = 4096;
constexpr std::size_t MaxMessagesHeard = 1024;
// Messages readable on a channel at once; older ones go, as an adapter's
// buffer overflows.
constexpr std::size_t MaxReadable = 8192;
// Threads with an error text kept at once.
constexpr std::size_t MaxThreads = 1024;
// What an application may hold at once: more than adapters give.
constexpr std::size_t MaxChannels = 256;
constexpr std::size_t MaxFilters = 64;
// A read found its messages at once when it took less than this.
constexpr std::int64_t AtOnceUs = 1000;
// How far the recording is read ahead of a call for what followed it.
constexpr std::uint64_t HeardWithinBytes = 16 << 20;
constexpr std::uint64_t AfterWithinBytes = 256 << 10;

bool IoctlOnDevice(std::uint32_t ioctlId) {
    return ioctlId == READ_VBATT || ioctlId == READ_PROG_VOLTAGE;
}

// The standard's defaults, for parameters the recording never read.
std::uint32_t DefaultConfig(std::uint32_t parameter, std::uint32_t baudRate) {
    static const std::pair<std::uint32_t, std::uint32_t> Defaults[] = {
        {P1_MAX, 40},
        {P3_MIN, 110},
        {P4_MIN, 10},
        {W0, 300},
        {W1, 300},
        {W2, 20},
        {W3, 20},
        {W4, 50},
        {W5, 300},
        {TIDLE, 300},
        {TINIL, 25},
        {TWUP, 50},
        {BIT_SAMPLE_POINT, 80},
        {SYNC_JUMP_WIDTH, 15},
        {BS_TX, 0xFFFF},
        {STMIN_TX, 0xFFFF},
        {T1_MAX, 20},
        {T2_MAX, 100},
        {T3_MAX, 50},
        {T4_MAX, 20},
        {T5_MAX, 100},
    };
    if (parameter == DATA_RATE)
        return baudRate;
    for (const auto& [p, value] : Defaults)
        if (p == parameter)
            return value;
    return 0;
}

bool Matches(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& mask,
             const std::vector<std::uint8_t>& pattern) {
    if (bytes.size() < mask.size() || pattern.size() < mask.size())
        return false;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if ((bytes[i] & mask[i]) != (pattern[i] & mask[i]))
            return false;
    return true;
}

// A pointer the call needs is NULL.
bool NullArgument(const RecordedCall& call) {
    switch (call.function) {
    case J2534Function::PassThruReadMsgs:
    case J2534Function::PassThruWriteMsgs:
        return (call.nullPointers & 1) || !(call.inGiven & 2);
    case J2534Function::PassThruStartPeriodicMsg:
        return (call.nullPointers & 3) != 0;
    case J2534Function::PassThruStartMsgFilter:
        return (call.nullPointers & 0xB) != 0 ||
               (call.in[1] == FLOW_CONTROL_FILTER && (call.nullPointers & 4));
    default:
        return false;
    }
}

} // namespace

Conversation::Conversation(ByteSource& source, const Recording& recording, bool asRecorded)
    : source_(source), recording_(recording), asRecorded_(asRecorded), lastErrors_(MaxThreads) {}

bool Conversation::Reads(std::uint32_t channelId) const {
    return channels_.count(channelId) != 0;
}

RecordedCall Conversation::Translated(const RecordedCall& call) const {
    RecordedCall translated = call;
    const bool onChannel =
        NamesChannelFirst(call.function) &&
        !(call.function == J2534Function::PassThruIoctl && IoctlOnDevice(call.in[1]));
    const auto channel = channels_.find(call.in[0]);
    if (onChannel && channel != channels_.end()) {
        translated.in[0] = channel->second.recordedId;
        if (call.function == J2534Function::PassThruStopMsgFilter) {
            const auto filter = channel->second.filterIds.find(call.in[1]);
            if (filter != channel->second.filterIds.end())
                translated.in[1] = filter->second;
        }
    }
    return translated;
}

// The recorded call with the same arguments, in turn: false when none.
bool Conversation::Recorded(const RecordedCall& call, RecordedCall& recorded) {
    const std::uint64_t key = CallKey(Translated(call));
    const auto [first, last] = recording_.Calls(key);
    if (first == last)
        return false;
    std::uint32_t& used = uses_[key];
    const auto count = static_cast<std::uint64_t>(last - first);
    const Recording::Entry& entry = first[std::min<std::uint64_t>(used, count - 1)];
    if (used < count)
        ++used;
    TraceReader reader(source_, entry.offset);
    return reader.Next(recorded) && recorded.offset == entry.offset && recorded.returned;
}

// The error text the recorded application read next on the call's thread.
void Conversation::After(const RecordedCall& recorded, std::uint32_t thread) {
    TraceReader reader(source_, recorded.end);
    reader.Within(AfterWithinBytes);
    RecordedCall next;
    for (int i = 0; i < 64 && reader.Next(next); ++i) {
        if (next.thread != recorded.thread)
            continue;
        if (next.function == J2534Function::PassThruGetLastError && !next.texts.empty())
            lastErrors_.Set(thread, next.texts[0].substr(0, PassThruTextSize - 1));
        return;
    }
}

// What was read on the channel after the trigger until the next write:
// readable as long after the replayed trigger as it was read after the
// recorded one, or at once where the recorded application found it at once.
void Conversation::Heard(std::uint32_t channelId, const RecordedCall& trigger, std::int64_t endUs) {
    auto channel = channels_.find(channelId);
    if (channel == channels_.end())
        return;
    const std::uint32_t recordedId =
        trigger.function == J2534Function::PassThruConnect ? trigger.out : trigger.in[0];
    TraceReader reader(source_, trigger.end);
    reader.Within(HeardWithinBytes);
    RecordedCall next;
    bool waited = false;
    std::size_t heard = 0;
    std::int64_t lastReady = endUs;
    for (int i = 0; i < MaxBlocksHeard && heard < MaxMessagesHeard && reader.Next(next); ++i) {
        if (next.function == J2534Function::PassThruClose ||
            (next.function == J2534Function::PassThruConnect && next.hasOut &&
             next.out == recordedId))
            return;
        if (!NamesChannelFirst(next.function) || next.in[0] != recordedId || !next.returned)
            continue;
        if (next.function != J2534Function::PassThruReadMsgs) {
            if (next.function == J2534Function::PassThruWriteMsgs ||
                next.function == J2534Function::PassThruStartMsgFilter ||
                next.function == J2534Function::PassThruDisconnect)
                return;
            continue;
        }
        if (next.emptyReads) {
            waited = true;
            continue;
        }
        const bool timed = (next.inGiven & 4) && next.in[2] != 0;
        waited = waited || (timed && next.durationUs >= AtOnceUs);
        const std::int64_t after = waited ? next.EndUs() - trigger.EndUs() : 0;
        const std::int64_t ready =
            std::max(lastReady, asRecorded_ ? endUs + std::max<std::int64_t>(after, 0) : endUs);
        // A timed read that waited spent its time on the answer's coming,
        // which its readiness already keeps.
        std::int64_t readUs = timed && next.durationUs >= AtOnceUs ? 0 : next.durationUs;
        for (RecordedMessage& message : next.messages) {
            if (message.role != MessageRole::Received)
                continue;
            if (channel->second.readable.size() >= MaxReadable)
                channel->second.readable.pop_front();
            channel->second.readable.push_back({ready, std::move(message), readUs});
            readUs = 0;
            ++heard;
        }
        lastReady = ready;
    }
}

Conversation::Taken Conversation::Take(std::uint32_t channelId, std::size_t max,
                                       std::int64_t nowUs) {
    Taken taken;
    const auto channel = channels_.find(channelId);
    if (channel == channels_.end())
        return taken;
    std::deque<Queued>& readable = channel->second.readable;
    while (!readable.empty() && taken.messages.size() < max) {
        Queued& next = readable.front();
        if (next.readyUs > nowUs) {
            taken.nextUs = next.readyUs;
            break;
        }
        if (Passes(channel->second, next.message)) {
            taken.messages.push_back(std::move(next.message));
            if (asRecorded_)
                taken.durationUs = std::max(taken.durationUs, next.readUs);
        }
        readable.pop_front();
    }
    return taken;
}

bool Conversation::Passes(const AppChannel& channel, const RecordedMessage& message) {
    bool passed = false;
    for (const auto& [id, filter] : channel.filters) {
        const bool match =
            Matches(message.bytes, filter.mask, filter.pattern) ||
            (filter.type == FLOW_CONTROL_FILTER && (message.rxStatus & TX_MSG_TYPE) &&
             Matches(message.bytes, filter.mask, filter.flowControl));
        if (match && filter.type == BLOCK_FILTER)
            return false;
        passed = passed || (match && filter.type != BLOCK_FILTER);
    }
    return passed;
}

Reply Conversation::NothingRead(std::uint32_t channelId, bool timed, std::uint32_t thread) {
    const auto channel = channels_.find(channelId);
    const RecordedChannel* recorded =
        channel == channels_.end() ? nullptr : recording_.Channel(channel->second.recordedId);
    const int at = timed ? 1 : 0;
    Reply reply;
    if (!recorded) {
        reply.result = timed ? ERR_TIMEOUT : ERR_BUFFER_EMPTY;
        return reply;
    }
    if (recorded->emptySeen[at])
        lastErrors_.Set(thread, recorded->emptyText[at]);
    reply.result = recorded->emptyResult[at];
    reply.durationUs = asRecorded_ ? recorded->emptyUs[at] : 0;
    return reply;
}

std::int32_t Conversation::PartlyRead(std::uint32_t channelId) const {
    const auto channel = channels_.find(channelId);
    const RecordedChannel* recorded =
        channel == channels_.end() ? nullptr : recording_.Channel(channel->second.recordedId);
    return recorded ? recorded->partialResult : ERR_TIMEOUT;
}

std::string Conversation::LastError(std::uint32_t thread) const {
    return lastErrors_.Of(thread);
}

void Conversation::Fail(Reply& reply, std::int32_t result, std::uint32_t thread,
                        const std::string& text) {
    reply.result = result;
    lastErrors_.Set(thread, text.substr(0, PassThruTextSize - 1));
}

Reply Conversation::Answer(const RecordedCall& call, std::uint32_t thread, std::int64_t nowUs) {
    RecordedCall recorded;
    const bool found = Recorded(call, recorded);
    if (!found)
        return Unrecorded(call, thread, nowUs);
    if (call.function == J2534Function::PassThruConnect)
        return Connect(call, &recorded, thread, nowUs);
    Reply reply;
    reply.result = recorded.result;
    reply.hasOut = recorded.hasOut;
    reply.out = recorded.out;
    reply.texts = recorded.texts;
    reply.outBytes = recorded.outBytes;
    reply.durationUs = asRecorded_ ? recorded.durationUs : 0;
    if (call.function == J2534Function::PassThruIoctl && call.in[1] == GET_CONFIG)
        reply.config = recorded.config;
    if (call.function == J2534Function::PassThruIoctl && call.in[1] == FAST_INIT)
        for (const RecordedMessage& message : recorded.messages)
            if (message.role == MessageRole::Received)
                reply.outMessages.push_back(message);
    After(recorded, thread);
    Effects(call, reply, nowUs, &recorded);
    return reply;
}

// The IDs the recording handed out, unless the application holds them already.
std::uint32_t Conversation::FreeChannelId(std::uint32_t wanted) const {
    if (!channels_.count(wanted))
        return wanted;
    std::uint32_t id = 1;
    for (const RecordedChannel& channel : recording_.Channels())
        id = std::max(id, channel.id + 1);
    while (channels_.count(id))
        ++id;
    return id;
}

Reply Conversation::Connect(const RecordedCall& call, const RecordedCall* recorded,
                            std::uint32_t thread, std::int64_t nowUs) {
    Reply reply;
    const RecordedChannel* channel = nullptr;
    if (recorded) {
        reply.result = recorded->result;
        reply.durationUs = asRecorded_ ? recorded->durationUs : 0;
        After(*recorded, thread);
        if (recorded->result != STATUS_NOERROR || !recorded->hasOut)
            return reply;
        channel = recording_.Channel(recorded->out);
    } else {
        const std::vector<const RecordedChannel*> same = recording_.ChannelsOf(call.in[1]);
        if (same.empty()) {
            Fail(reply, ERR_NOT_SUPPORTED, thread,
                 "The recording has no " + ProtocolName(call.in[1]) + " channel");
            return reply;
        }
        std::uint32_t& made = connects_[call.in[1]];
        channel = same[std::min<std::size_t>(made, same.size() - 1)];
        ++made;
    }
    if (!channel || (call.nullPointers & 1)) {
        Fail(reply, ERR_NULL_PARAMETER, thread, "pChannelID is NULL");
        return reply;
    }
    if (channels_.size() >= MaxChannels) {
        Fail(reply, ERR_EXCEEDED_LIMIT, thread, "No more channels can be open at once");
        return reply;
    }
    reply.result = STATUS_NOERROR;
    reply.hasOut = true;
    reply.out = FreeChannelId(channel->id);
    AppChannel& opened = channels_[reply.out];
    opened = AppChannel{channel->id, channel->protocolId, call.in[3], {}, {}, {}, {}};
    RecordedCall connect;
    TraceReader reader(source_, channel->connectedAt);
    if (reader.Next(connect))
        Heard(reply.out, connect, nowUs + reply.durationUs);
    return reply;
}

// What an adapter and its control units answer to what the recording lacks.
Reply Conversation::Unrecorded(const RecordedCall& call, std::uint32_t thread, std::int64_t nowUs) {
    Reply reply;
    const auto channel = channels_.find(call.in[0]);
    const bool knownChannel = channel != channels_.end();
    switch (call.function) {
    case J2534Function::PassThruOpen:
        if (call.nullPointers & 2) {
            Fail(reply, ERR_NULL_PARAMETER, thread, "pDeviceID is NULL");
            break;
        }
        reply.hasOut = true;
        reply.out = recording_.FirstDevice();
        if (std::find(devices_.begin(), devices_.end(), reply.out) != devices_.end())
            Fail(reply, ERR_DEVICE_IN_USE, thread, "The device is open already");
        break;
    case J2534Function::PassThruClose:
        if (std::find(devices_.begin(), devices_.end(), call.in[0]) == devices_.end())
            Fail(reply, ERR_INVALID_DEVICE_ID, thread, "No device " + std::to_string(call.in[0]));
        break;
    case J2534Function::PassThruConnect:
        return Connect(call, nullptr, thread, nowUs);
    case J2534Function::PassThruIoctl:
        if (IoctlOnDevice(call.in[1]) || knownChannel)
            return Ioctl(call, thread);
        Fail(reply, ERR_INVALID_CHANNEL_ID, thread, "No channel " + std::to_string(call.in[0]));
        break;
    case J2534Function::PassThruSetProgrammingVoltage:
        break;
    case J2534Function::PassThruReadVersion:
        if (call.nullPointers) {
            Fail(reply, ERR_NULL_PARAMETER, thread, "A version buffer is NULL");
        } else if (recording_.Versions() != Recording::NoOffset) {
            RecordedCall versions;
            TraceReader reader(source_, recording_.Versions());
            if (reader.Next(versions))
                reply.texts = versions.texts;
        } else {
            reply.texts = {"BUSPEEK_PROBE Replay", "BUSPEEK_PROBE Replay", "04.04"};
        }
        break;
    case J2534Function::PassThruGetLastError:
        Fail(reply, ERR_NULL_PARAMETER, thread, LastError(thread));
        break;
    default:
        if (!knownChannel) {
            Fail(reply, ERR_INVALID_CHANNEL_ID, thread, "No channel " + std::to_string(call.in[0]));
            break;
        }
        if (NullArgument(call)) {
            Fail(reply, ERR_NULL_PARAMETER, thread, "A pointer is NULL");
            break;
        }
        if (call.function == J2534Function::PassThruWriteMsgs) {
            reply.hasOut = true;
            reply.out = static_cast<std::uint32_t>(call.messages.size());
            for (const RecordedMessage& message : call.messages)
                AnswerAsEcu(channel->second, message, nowUs);
        } else if (call.function == J2534Function::PassThruStartMsgFilter &&
                   channel->second.filters.size() >= MaxFilters) {
            Fail(reply, ERR_EXCEEDED_LIMIT, thread, "No more filters can be set on the channel");
        } else if (call.function == J2534Function::PassThruStartMsgFilter ||
                   call.function == J2534Function::PassThruStartPeriodicMsg) {
            reply.hasOut = true;
            std::uint32_t id = 1;
            const auto& held = channel->second.filters;
            if (call.function == J2534Function::PassThruStartMsgFilter)
                while (held.count(id))
                    ++id;
            else
                while (std::find(periodic_.begin(), periodic_.end(), id) != periodic_.end())
                    ++id;
            reply.out = id;
        }
        break;
    }
    Effects(call, reply, nowUs, nullptr);
    return reply;
}

Reply Conversation::Ioctl(const RecordedCall& call, std::uint32_t thread) {
    Reply reply;
    const auto channel = channels_.find(call.in[0]);
    switch (call.in[1]) {
    case GET_CONFIG: {
        if (channel == channels_.end())
            break;
        const RecordedChannel* recorded = recording_.Channel(channel->second.recordedId);
        for (const auto& [parameter, unused] : call.config) {
            std::uint32_t value = DefaultConfig(parameter, channel->second.baudRate);
            if (recorded)
                for (const auto& [p, v] : recorded->config)
                    if (p == parameter)
                        value = v;
            for (const auto& [p, v] : channel->second.config)
                if (p == parameter)
                    value = v;
            reply.config.emplace_back(parameter, value);
        }
        break;
    }
    case SET_CONFIG:
        if (channel != channels_.end())
            for (const auto& pair : call.config) {
                auto& config = channel->second.config;
                const auto known = std::find_if(config.begin(), config.end(), [&](const auto& c) {
                    return c.first == pair.first;
                });
                if (known != config.end())
                    known->second = pair.second;
                else if (config.size() < 256)
                    config.push_back(pair);
            }
        break;
    case READ_VBATT:
    case READ_PROG_VOLTAGE:
    case FAST_INIT:
    case FIVE_BAUD_INIT: {
        const std::uint64_t at = recording_.LastIoctl(call.in[1]);
        RecordedCall last;
        TraceReader reader(source_, at);
        if (at == Recording::NoOffset || !reader.Next(last)) {
            Fail(reply, ERR_NOT_SUPPORTED, thread, "The recording has no " + IoctlName(call.in[1]));
            break;
        }
        reply.hasOut = last.hasOut;
        reply.out = last.out;
        reply.outBytes = last.outBytes;
        for (const RecordedMessage& message : last.messages)
            if (message.role == MessageRole::Received)
                reply.outMessages.push_back(message);
        break;
    }
    case CLEAR_TX_BUFFER:
    case CLEAR_RX_BUFFER:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        if (channel != channels_.end() && call.in[1] == CLEAR_RX_BUFFER)
            channel->second.readable.clear();
        if (channel != channels_.end() && call.in[1] == CLEAR_MSG_FILTERS) {
            channel->second.filters.clear();
            channel->second.filterIds.clear();
        }
        break;
    default:
        Fail(reply, ERR_INVALID_IOCTL_ID, thread,
             "The recording has no ioctl " + IoctlName(call.in[1]));
        break;
    }
    return reply;
}

// The control units' answers to a request the recording lacks, readable at once.
void Conversation::AnswerAsEcu(AppChannel& channel, const RecordedMessage& request,
                               std::int64_t nowUs) {
    for (RecordedMessage& answer : EcuAnswers(recording_, channel.recordedId, channel.protocolId,
                                              request, static_cast<std::uint32_t>(nowUs)))
        if (channel.readable.size() < MaxReadable)
            channel.readable.push_back({nowUs, std::move(answer), 0});
}

// What a call that succeeded changes: open devices and channels, filters,
// and what becomes readable after a request.
void Conversation::Effects(const RecordedCall& call, const Reply& reply, std::int64_t nowUs,
                           const RecordedCall* recorded) {
    const auto channel = channels_.find(call.in[0]);
    const std::int64_t endUs = nowUs + reply.durationUs;
    if (recorded && channel != channels_.end() &&
        (call.function == J2534Function::PassThruWriteMsgs ||
         call.function == J2534Function::PassThruStartMsgFilter))
        Heard(call.in[0], *recorded, endUs);
    if (reply.result != STATUS_NOERROR)
        return;
    switch (call.function) {
    case J2534Function::PassThruOpen:
        if (reply.hasOut && devices_.size() < 64)
            devices_.push_back(reply.out);
        break;
    case J2534Function::PassThruClose:
        devices_.erase(std::remove(devices_.begin(), devices_.end(), call.in[0]), devices_.end());
        if (devices_.empty())
            channels_.clear();
        break;
    case J2534Function::PassThruDisconnect:
        channels_.erase(call.in[0]);
        break;
    case J2534Function::PassThruStartMsgFilter:
        if (channel != channels_.end() && reply.hasOut) {
            Filter filter{call.in[1], {}, {}, {}};
            for (const RecordedMessage& message : call.messages)
                (message.role == MessageRole::Mask      ? filter.mask
                 : message.role == MessageRole::Pattern ? filter.pattern
                                                        : filter.flowControl) = message.bytes;
            channel->second.filters[reply.out] = filter;
            channel->second.filterIds[reply.out] = reply.out;
        }
        break;
    case J2534Function::PassThruStopMsgFilter:
        if (channel != channels_.end()) {
            channel->second.filters.erase(call.in[1]);
            channel->second.filterIds.erase(call.in[1]);
        }
        break;
    case J2534Function::PassThruStartPeriodicMsg:
        if (reply.hasOut && periodic_.size() < 1024)
            periodic_.push_back(reply.out);
        break;
    case J2534Function::PassThruStopPeriodicMsg:
        periodic_.erase(std::remove(periodic_.begin(), periodic_.end(), call.in[1]),
                        periodic_.end());
        break;
    case J2534Function::PassThruIoctl:
        if (!recorded)
            break;
        if (call.in[1] == SET_CONFIG || call.in[1] == CLEAR_RX_BUFFER ||
            call.in[1] == CLEAR_MSG_FILTERS)
            Ioctl(call, 0);
        break;
    default:
        break;
    }
}
