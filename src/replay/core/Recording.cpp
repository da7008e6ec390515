#include "replay/core/Recording.h"

#include "j2534/J2534Names.h"
#include "j2534/UdsNames.h"

#include <algorithm>
#include <cstdio>

namespace {

// The index's room: past it, calls are not indexed (and counted so), which
// keeps a recording of any size within a few megabytes.
constexpr std::size_t MaxIndexed = 1 << 20;
constexpr std::size_t MaxChannels = 256;
constexpr std::size_t MaxEcus = 256;
constexpr std::size_t MaxConfig = 64;
constexpr std::size_t MaxPendingEmpty = 256;
constexpr std::size_t MaxNamedRequests = 32;

class Hash {
public:
    void Add(const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            value_ ^= static_cast<const std::uint8_t*>(data)[i];
            value_ *= 1099511628211ull;
        }
    }
    void Add(std::uint32_t word) { Add(&word, sizeof word); }
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 1469598103934665603ull;
};

// The addresses of OBD and UDS on CAN: 7DF and 7E0 to 7EF, and the 29-bit
// physical and functional ones.
bool IsDiagnosticAddress(std::uint32_t id) {
    return (id >= 0x7DF && id <= 0x7EF) || (id & 0xFFFE0000u) == 0x18DA0000u;
}

bool IsEcho(const RecordedMessage& message) {
    return message.role == MessageRole::Received && (message.rxStatus & TX_MSG_TYPE);
}

// Calls a plain read answers from what is readable, not from the index.
bool AnsweredByReading(const RecordedCall& call) {
    return call.function == J2534Function::PassThruGetLastError
               ? !(call.nullPointers & 1)
               : call.function == J2534Function::PassThruReadMsgs &&
                     (call.result == STATUS_NOERROR || call.result == ERR_BUFFER_EMPTY ||
                      call.result == ERR_TIMEOUT);
}

} // namespace

std::uint64_t CallKey(const RecordedCall& call) {
    Hash hash;
    hash.Add(static_cast<std::uint32_t>(call.function));
    for (int i = 0; i < MaxInArgs; ++i)
        hash.Add(call.inGiven & (1u << i) ? call.in[i]
                                          : 0xFFFFFFFFu - static_cast<std::uint32_t>(i));
    hash.Add(call.nullPointers);
    const bool get = call.function == J2534Function::PassThruIoctl && call.in[1] == GET_CONFIG;
    hash.Add(static_cast<std::uint32_t>(call.config.size()));
    for (const auto& [parameter, value] : call.config) {
        hash.Add(parameter);
        hash.Add(get ? 0u : value);
    }
    hash.Add(static_cast<std::uint32_t>(call.inBytes.size()));
    hash.Add(call.inBytes.data(), call.inBytes.size());
    for (const RecordedMessage& message : call.messages) {
        if (message.role == MessageRole::Received)
            continue;
        hash.Add(static_cast<std::uint32_t>(message.role));
        hash.Add(message.protocolId);
        hash.Add(message.dataSize);
        hash.Add(message.bytes.data(), message.bytes.size());
    }
    return hash.Value();
}

bool ViewUds(const RecordedMessage& message, UdsView& view) {
    const CanFamily family = CanFamilyOf(message.protocolId);
    const std::uint32_t flags =
        message.role == MessageRole::Received ? message.rxStatus : message.txFlags;
    const std::size_t skip = family == CanFamily::Iso15765 && (flags & ISO15765_ADDR_TYPE) ? 5 : 4;
    if (family == CanFamily::None || message.bytes.size() < skip)
        return false;
    const std::vector<std::uint8_t>& b = message.bytes;
    view.canId = static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    view.data = b.data() + skip;
    view.size = b.size() - skip;
    if (family == CanFamily::Frames) {
        // ISO-TP inside the frame: a single frame's length, or a first frame's.
        if (view.size < 2)
            return view.size = 0, true;
        const std::uint8_t pci = view.data[0];
        if (pci >= 1 && pci <= 7 && pci < view.size) {
            view.size = pci;
            view.data += 1;
        } else if ((pci >> 4) == 1 && view.size >= 3) {
            view.data += 2;
            view.size -= 2;
        } else {
            view.size = 0;
        }
    }
    return true;
}

bool Recording::Open(ByteSource& source, std::string& why) {
    *this = Recording();
    TraceReader reader(source);
    RecordedCall call;
    while (reader.Next(call))
        Take(call);
    damaged_ = reader.Damaged();
    header_ = reader.Header();
    if (!reader.SawHeader()) {
        why = "is not a BUSPEEK_PROBE trace";
        return false;
    }
    if (calls_ == 0) {
        why = "holds no call to replay";
        return false;
    }
    std::stable_sort(index_.begin(), index_.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return true;
}

void Recording::Take(const RecordedCall& call) {
    ++calls_;
    if (!call.returned) {
        ++notReturned_;
        return;
    }
    const bool ok = call.result == STATUS_NOERROR;
    // The error text after an empty read is the channel's for empty reads.
    for (auto pending = emptyReads_.begin(); pending != emptyReads_.end(); ++pending) {
        if (pending->thread != call.thread)
            continue;
        RecordedChannel* channel = ChannelFor(pending->channel);
        if (channel && call.function == J2534Function::PassThruGetLastError &&
            !call.texts.empty() && !channel->emptySeen[pending->timed]) {
            channel->emptyText[pending->timed] = call.texts[0].substr(0, PassThruTextSize - 1);
            channel->emptySeen[pending->timed] = true;
        }
        emptyReads_.erase(pending);
        break;
    }
    if (!AnsweredByReading(call)) {
        if (index_.size() < MaxIndexed)
            index_.push_back({CallKey(call), call.offset});
        else
            ++unindexed_;
    }
    switch (call.function) {
    case J2534Function::PassThruOpen:
        if (ok && call.hasOut && !deviceSeen_) {
            firstDevice_ = call.out;
            deviceSeen_ = true;
        }
        break;
    case J2534Function::PassThruConnect:
        if (ok && call.hasOut && channels_.size() < MaxChannels) {
            RecordedChannel channel;
            channel.id = call.out;
            channel.protocolId = call.in[1];
            channel.baudRate = call.in[3];
            channel.connectedAt = call.offset;
            channels_.push_back(std::move(channel));
        }
        break;
    case J2534Function::PassThruReadVersion:
        if (ok && call.texts.size() == 3 && versions_ == NoOffset)
            versions_ = call.offset;
        break;
    case J2534Function::PassThruIoctl:
        if (ok) {
            auto last =
                std::find_if(lastIoctls_.begin(), lastIoctls_.end(),
                             [&](const LastIoctlAt& at) { return at.ioctlId == call.in[1]; });
            if (last != lastIoctls_.end())
                last->offset = call.offset;
            else if (lastIoctls_.size() < 32)
                lastIoctls_.push_back({call.in[1], call.offset});
            RecordedChannel* channel = ChannelFor(call.in[0]);
            if (channel && call.in[1] == GET_CONFIG)
                for (const auto& [parameter, value] : call.config) {
                    auto known =
                        std::find_if(channel->config.begin(), channel->config.end(),
                                     [p = parameter](const auto& c) { return c.first == p; });
                    if (known != channel->config.end())
                        known->second = value;
                    else if (channel->config.size() < MaxConfig)
                        channel->config.emplace_back(parameter, value);
                }
        }
        break;
    case J2534Function::PassThruReadMsgs:
    case J2534Function::PassThruWriteMsgs:
        if (RecordedChannel* channel = ChannelFor(call.in[0])) {
            if (call.function == J2534Function::PassThruReadMsgs && call.emptyReads &&
                emptyReads_.size() < MaxPendingEmpty) {
                const std::uint32_t timed = (call.inGiven & 4) && call.in[2] ? 1 : 0;
                channel->emptyResult[timed] = call.result;
                channel->emptyUs[timed] = call.durationUs;
                emptyReads_.push_back({call.thread, channel->id, timed});
            }
            if (call.function == J2534Function::PassThruReadMsgs && (call.inGiven & 6) == 6 &&
                call.in[2] != 0 && call.hasOut && call.out != 0 && call.out < call.in[1])
                channel->partialResult = call.result;
            LearnUds(call, *channel);
        }
        break;
    default:
        break;
    }
}

// The control units on a channel: who was asked, who answered whom.
void Recording::LearnUds(const RecordedCall& call, RecordedChannel& channel) {
    for (const RecordedMessage& message : call.messages) {
        UdsView view;
        if (message.notSent || !ViewUds(message, view) || view.size == 0)
            continue;
        // Plain CAN traffic is no diagnostic conversation.
        if (CanFamilyOf(message.protocolId) == CanFamily::Frames &&
            !IsDiagnosticAddress(view.canId))
            continue;
        if (message.role == MessageRole::Sent) {
            channel.lastRequestId = view.canId;
            channel.lastService = view.data[0];
            if (RecordedEcu* ecu = EcuFor(channel.id, view.canId))
                CountRequest(*ecu, view);
        } else if (!IsEcho(message) && channel.lastRequestId != NoAddress) {
            const bool answers =
                view.data[0] == static_cast<std::uint8_t>(channel.lastService + 0x40) ||
                (view.data[0] == 0x7F && view.size >= 2 && view.data[1] == channel.lastService);
            RecordedEcu* ecu = EcuFor(channel.id, channel.lastRequestId);
            if (answers && ecu && ecu->answerId == NoAddress)
                ecu->answerId = view.canId;
        }
    }
}

void Recording::CountRequest(RecordedEcu& ecu, const UdsView& request) {
    ++ecu.requests[request.data[0]];
    const std::string name =
        UdsMessageName(request.data, request.size, false, IsObdAddress(request.canId));
    for (auto& [known, count] : ecu.named)
        if (known == name) {
            ++count;
            return;
        }
    if (ecu.named.size() < MaxNamedRequests)
        ecu.named.emplace_back(name, 1);
    else
        ++ecu.otherRequests;
}

RecordedEcu* Recording::EcuFor(std::uint32_t channelId, std::uint32_t requestId) {
    for (RecordedEcu& ecu : ecus_)
        if (ecu.channelId == channelId && ecu.requestId == requestId)
            return &ecu;
    if (ecus_.size() >= MaxEcus)
        return nullptr;
    ecus_.emplace_back();
    ecus_.back().channelId = channelId;
    ecus_.back().requestId = requestId;
    return &ecus_.back();
}

RecordedChannel* Recording::ChannelFor(std::uint32_t id) {
    // The latest channel of that number: numbers come again after a disconnect.
    for (auto channel = channels_.rbegin(); channel != channels_.rend(); ++channel)
        if (channel->id == id)
            return &*channel;
    return nullptr;
}

std::pair<const Recording::Entry*, const Recording::Entry*>
Recording::Calls(std::uint64_t key) const {
    const auto range =
        std::equal_range(index_.begin(), index_.end(), Entry{key, 0},
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return {index_.data() + (range.first - index_.begin()),
            index_.data() + (range.second - index_.begin())};
}

const RecordedChannel* Recording::Channel(std::uint32_t id) const {
    return const_cast<Recording*>(this)->ChannelFor(id);
}

std::vector<const RecordedChannel*> Recording::ChannelsOf(std::uint32_t protocolId) const {
    std::vector<const RecordedChannel*> found;
    for (const RecordedChannel& channel : channels_)
        if (channel.protocolId == protocolId)
            found.push_back(&channel);
    return found;
}

const RecordedEcu* Recording::Ecu(std::uint32_t channelId, std::uint32_t requestId) const {
    for (const RecordedEcu& ecu : ecus_)
        if (ecu.channelId == channelId && ecu.requestId == requestId)
            return &ecu;
    return nullptr;
}

std::uint64_t Recording::LastIoctl(std::uint32_t ioctlId) const {
    for (const LastIoctlAt& at : lastIoctls_)
        if (at.ioctlId == ioctlId)
            return at.offset;
    return NoOffset;
}

namespace {

std::string Address(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, id > 0x7FF ? "%08X" : "%03X", static_cast<unsigned>(id));
    return text;
}

} // namespace

std::string Recording::Overview() const {
    std::string text;
    for (const std::string& line : header_)
        if (line.rfind("Process  ", 0) == 0 || line.rfind("Adapter  ", 0) == 0 ||
            line.rfind("Started  ", 0) == 0)
            text += "  " + line + "\r\n";
    text += "  Calls    " + std::to_string(calls_);
    if (notReturned_)
        text += ", " + std::to_string(notReturned_) + " that never returned (not replayed)";
    text += "\r\n  Damaged  " + std::to_string(damaged_) + " lines skipped\r\n";
    if (unindexed_)
        text += "  Past the index's room  " + std::to_string(unindexed_) + " calls\r\n";
    for (const RecordedChannel& channel : channels_) {
        text += "  Channel  ch " + std::to_string(channel.id) + " " +
                ProtocolName(channel.protocolId) + " " + std::to_string(channel.baudRate) + "\r\n";
        for (const RecordedEcu& ecu : ecus_) {
            if (ecu.channelId != channel.id)
                continue;
            text +=
                "    ECU    " + Address(ecu.requestId) + "/" +
                (ecu.answerId == NoAddress ? std::string("(no answer)") : Address(ecu.answerId)) +
                ":";
            bool first = true;
            for (const auto& [name, count] : ecu.named) {
                text += std::string(first ? " " : ", ") + name + " x" + std::to_string(count);
                first = false;
            }
            if (ecu.otherRequests)
                text += ", " + std::to_string(ecu.otherRequests) + " others";
            text += "\r\n";
        }
    }
    return text;
}
