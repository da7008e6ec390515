#include "probe/render/core/TracePcap.h"

#include "probe/render/core/CanAddress.h"
#include "j2534/J2534Names.h"
#include "j2534/UdsNames.h"
#include "probe/render/core/Pcapng.h"
#include "probe/render/core/Seconds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

bool Is(const RecordHeader& record, J2534Function function) {
    return record.kind == static_cast<std::uint16_t>(function);
}

// How a protocol's messages reach Wireshark; protocols not here stay in the
// readable log only.
enum class Carriage { SocketCan, SocketCanFd, Uds };

struct ProtocolCarriage {
    unsigned long protocolId;
    Carriage carriage;
};

constexpr ProtocolCarriage Carriages[] = {
    {CAN, Carriage::SocketCan}, {CAN_PS, Carriage::SocketCan}, {FD_CAN_PS, Carriage::SocketCanFd},
    {ISO15765, Carriage::Uds},  {ISO15765_PS, Carriage::Uds},
};

const Carriage* CarriageOf(unsigned long protocolId) {
    for (const ProtocolCarriage& entry : Carriages)
        if (entry.protocolId == protocolId)
            return &entry.carriage;
    return nullptr;
}

} // namespace

void TracePcap::StartSection(const std::string& logName) {
    sectionDue_ = true;
    section_ = {"BUSPEEK_PROBE", {}, {}, "log " + logName};
}

void TracePcap::EndSection() {
    if (sectionDue_)
        out_ += PcapngSectionHeader(section_);
    sectionDue_ = false;
}

// The start record's texts: library path and version, process path,
// adapter name and library, and the system.
void TracePcap::Started(const RecordHeader& start) {
    const std::vector<std::string> texts = StartTexts(start);
    adapter_ = texts[3];
    if (!sectionDue_)
        return;
    const std::string& process = texts[2];
    section_.application = "BUSPEEK_PROBE " + texts[1];
    section_.hardware = texts[3] + " (" + texts[4] + ")";
    section_.os = texts[5];
    section_.comment = process.substr(process.find_last_of('\\') + 1) + ", PID " +
                       std::to_string(start.args[0]) + ", " + section_.comment;
    EndSection();
}

void TracePcap::ResumeAdapter(const std::string& name, const std::string& versions) {
    if (!name.empty())
        adapter_ = name;
    if (!versions.empty())
        versions_ = versions;
}

void TracePcap::Versioned(const RecordHeader& record) {
    std::string firmware, dll;
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        const std::string text(reinterpret_cast<const char*>(payload), item.length);
        if (item.role == static_cast<std::uint16_t>(ItemRole::Firmware))
            firmware = text;
        else if (item.role == static_cast<std::uint16_t>(ItemRole::Dll))
            dll = text;
    });
    versions_ = "firmware " + firmware + ", DLL " + dll;
}

void TracePcap::Render(const RecordHeader& record) {
    const bool done = record.result == STATUS_NOERROR;
    if (record.kind == TraceStartKind) {
        Started(record);
    } else if (record.kind == TraceNoteKind) {
        ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
            Note(record.startTicks,
                 std::string(reinterpret_cast<const char*>(payload), item.length));
        });
    } else if (record.kind == TraceHangKind) {
        Note(record.endTicks, HangText(record, clock_));
    } else if (record.kind == TraceFaultKind) {
        Note(record.endTicks, FaultSentence(record));
    } else if (Is(record, J2534Function::PassThruReadVersion) && done) {
        Versioned(record);
    } else if (Is(record, J2534Function::PassThruConnect) && done && (record.present & 16)) {
        Connected(record);
    } else if (Is(record, J2534Function::PassThruIoctl) && done && record.args[1] == SET_CONFIG) {
        Configured(record);
    } else if (Is(record, J2534Function::PassThruDisconnect) && done) {
        channels_.erase(record.args[0]);
    } else if (Is(record, J2534Function::PassThruClose) && done) {
        for (auto at = channels_.begin(); at != channels_.end();)
            at = at->second.deviceId == record.args[0] ? channels_.erase(at) : std::next(at);
    } else if (Is(record, J2534Function::PassThruReadMsgs) ||
               Is(record, J2534Function::PassThruWriteMsgs)) {
        // A failed write may still have sent its first messages.
        const auto channel = channels_.find(record.args[0]);
        if (channel != channels_.end())
            Messages(channel->first, channel->second, record);
    }
}

void TracePcap::Note(std::int64_t ticks, const std::string& text) {
    if (notes_ == NotWritten) {
        EndSection();
        out_ += PcapngInterface(LinkTypeUpperPdu, "BUSPEEK_PROBE notes",
                                "The log's own lines: hangs, exceptions inside the adapter, notes");
        notes_ = interfaces_++;
    }
    AppendPcapngPacket(out_, notes_, clock_.UnixAt(clock_.Microseconds(clock_.startTicks, ticks)),
                       PacketDirection::Inbound,
                       UpperPdu("data-text-lines",
                                reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                {0, true}),
                       text);
}

std::vector<CarriedChannel> TracePcap::OpenChannels() const {
    std::vector<CarriedChannel> open;
    if (notes_ != NotWritten)
        open.push_back({NotesChannel, notes_, 0, 0, 0, 0, 0, 0, 0});
    for (const auto& [id, channel] : channels_)
        open.push_back(
            {static_cast<std::uint32_t>(id), channel.interfaceId,
             static_cast<std::uint32_t>(channel.deviceId),
             static_cast<std::uint32_t>(channel.protocolId),
             static_cast<std::uint32_t>(channel.baudRate), static_cast<std::uint32_t>(channel.pins),
             channel.adapterClock.Anchored() ? 1u : 0u, 0, channel.adapterClock.OffsetUs()});
    return open;
}

// Only an interface the file already holds, or one not written yet, for a
// protocol it captures.
void TracePcap::Resume(const CarriedChannel& channel) {
    if (channel.channelId == NotesChannel && channel.interfaceId < interfaces_)
        notes_ = channel.interfaceId;
    if ((channel.interfaceId < interfaces_ || channel.interfaceId == NotWritten) &&
        CarriageOf(channel.protocolId))
        channels_[channel.channelId] = {
            channel.interfaceId, channel.deviceId, channel.protocolId,
            channel.baudRate,    channel.pins,     {channel.anchored == 1, channel.offsetUs}};
}

void TracePcap::Connected(const RecordHeader& record) {
    const unsigned long protocol = record.args[1];
    if (!CarriageOf(protocol))
        return; // the readable log has them
    channels_[record.args[4]] = {NotWritten, record.args[0], protocol, record.args[3], 0, {}};
}

// Pins set once the interface is written don't rename it: the readable log
// shows when they changed.
void TracePcap::Configured(const RecordHeader& record) {
    const auto channel = channels_.find(record.args[0]);
    if (channel == channels_.end())
        return;
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        if (item.type != static_cast<std::uint16_t>(ItemType::Config))
            return;
        for (std::uint32_t at = 0; item.length - at >= sizeof(ConfigPair);
             at += sizeof(ConfigPair)) {
            std::uint32_t pair[2];
            std::memcpy(pair, payload + at, sizeof pair);
            if (pair[0] == J1962_PINS)
                channel->second.pins = pair[1];
        }
    });
}

void TracePcap::WriteInterface(unsigned long channelId, Channel& channel) {
    std::string name = "ch " + std::to_string(channelId) + " " + ProtocolName(channel.protocolId);
    if (channel.pins != 0)
        name += " " + PinsText(channel.pins);
    if (channel.baudRate != 0)
        name += " " + std::to_string(channel.baudRate);
    std::string description =
        "Channel " + std::to_string(channelId) + ", " + ProtocolName(channel.protocolId) +
        (channel.baudRate != 0 ? " at " + std::to_string(channel.baudRate) + " bit/s"
                               : std::string());
    if (!adapter_.empty())
        description += ", on " + adapter_;
    if (!versions_.empty())
        description += " (" + versions_ + ")";
    EndSection();
    const bool uds = *CarriageOf(channel.protocolId) == Carriage::Uds;
    out_ += PcapngInterface(uds ? LinkTypeUpperPdu : LinkTypeSocketCan, name, description,
                            channel.baudRate);
    channel.interfaceId = interfaces_++;
}

// A read's packets are placed together: the anchor they settle holds for all.
void TracePcap::Messages(unsigned long channelId, Channel& channel, const RecordHeader& record) {
    pending_.clear();
    // Messages the adapter refused never reached the bus.
    RefusedMessages refused(record);
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        Pending one;
        if (!refused.Refused(item) && Packet(channel, item, payload, one))
            pending_.push_back(one);
    });
    if (pending_.empty())
        return;
    if (channel.interfaceId == NotWritten)
        WriteInterface(channelId, channel);
    // Each packet names the log line of the call that carried it.
    char seconds[32];
    const std::string_view parts[] = {
        Is(record, J2534Function::PassThruReadMsgs) ? "PassThruReadMsgs" : "PassThruWriteMsgs",
        " at ", SecondsText(clock_.Seconds(record.startTicks), seconds), " s"};
    char call[64]; // 17 + 4 + 31 + 2 + 1 at most
    char* end = call;
    for (const std::string_view part : parts)
        end = std::copy(part.begin(), part.end(), end);
    *end = '\0';
    PlaceInTime(channel, record);
    for (std::size_t i = 0; i < pending_.size(); ++i)
        AppendPacket(channel, pending_[i], times_[i], call);
}

// Received messages by the adapter's clock, the rest when the call returned.
void TracePcap::PlaceInTime(Channel& channel, const RecordHeader& record) {
    const std::int64_t returned = clock_.Microseconds(clock_.startTicks, record.endTicks);
    timestamps_.clear();
    for (const Pending& one : pending_)
        if (one.received)
            timestamps_.push_back(one.timestamp);
    const std::vector<std::int64_t> placed = channel.adapterClock.Place(timestamps_, returned);
    times_.clear();
    std::size_t next = 0;
    for (const Pending& one : pending_)
        times_.push_back(one.received ? placed[next++] : returned);
}

bool TracePcap::Packet(const Channel& channel, const ItemHeader& item, const unsigned char* payload,
                       Pending& pending) {
    MessageFields fields;
    if (item.type != static_cast<std::uint16_t>(ItemType::Message) || item.length < sizeof fields)
        return false;
    std::memcpy(&fields, payload, sizeof fields);
    pending.data = payload + sizeof fields;
    pending.size = item.length - static_cast<std::uint32_t>(sizeof fields);
    pending.received = item.role == static_cast<std::uint16_t>(ItemRole::Received);
    pending.timestamp = fields.timestamp;
    // Echoes and transmit indications repeat what the write already showed;
    // a first-frame indication carries no data yet; a UDS message needs
    // bytes past its address.
    return fields.protocolId == channel.protocolId &&
           !(pending.received &&
             (fields.rxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_INDICATION))) &&
           ReadCanAddress(fields, pending.received, pending.data, pending.size, pending.address) &&
           (*CarriageOf(channel.protocolId) != Carriage::Uds ||
            pending.size > pending.address.length);
}

void TracePcap::AppendPacket(const Channel& channel, const Pending& one, std::int64_t time,
                             const char* call) {
    const CanAddress& address = one.address;
    const Carriage carriage = *CarriageOf(channel.protocolId);
    packet_.clear();
    char uds[256];
    const char* comment = call;
    if (carriage == Carriage::Uds) {
        comment = uds;
        const unsigned char* payload = one.data + address.length;
        const std::uint32_t size = one.size - address.length;
        AppendUpperPdu(packet_, "uds", payload, size, {address.id & 0x1FFFFFFF, one.received});
        // Named as the log names it, for services Wireshark's dissector lacks.
        const std::string name =
            UdsMessageName(payload, size, one.received, IsObdAddress(address.id));
        if (address.hasAddressByte)
            std::snprintf(uds, sizeof uds, "CAN ID 0x%X, address 0x%02X; %s; %s", address.id,
                          address.addressByte, call, name.c_str());
        else
            std::snprintf(uds, sizeof uds, "CAN ID 0x%X; %s; %s", address.id, call, name.c_str());
    } else {
        (carriage == Carriage::SocketCanFd ? AppendSocketCanFdFrame : AppendSocketCanFrame)(
            packet_, address.id, address.extendedId, one.data + 4, one.size - 4);
    }
    AppendPcapngPacket(out_, channel.interfaceId, clock_.UnixAt(time),
                       one.received ? PacketDirection::Inbound : PacketDirection::Outbound, packet_,
                       comment);
}
