#pragma once

#include "probe/render/core/AdapterClock.h"
#include "probe/render/core/CanAddress.h"
#include "probe/render/core/Pcapng.h"
#include "probe/render/core/TraceText.h"
#include "probe/journal/core/TraceRecord.h"

#include <map>
#include <string>
#include <vector>

// Renders the vehicle messages of journal records as pcapng blocks: one
// interface per connected channel of the CAN or ISO 15765 families; CAN
// frames as SocketCAN (CAN FD frames in its FD layout), ISO 15765 messages as
// UDS for Wireshark's own dissector. A channel's interface block is written
// at its first packet, so that its name carries the pins the application
// chose by then ("ch 12 CAN_PS pins 3/11 125000"). Received messages keep
// the adapter's timing (AdapterClock); sent ones show when the write returned.
// The log's notes, hangs and exceptions inside the adapter are packets of
// text on one more interface, "BUSPEEK_PROBE notes", written at its first.
class TracePcap {
public:
    // interfaces: how many interface blocks the file already holds.
    TracePcap(std::string& out, const TraceClock& clock, std::uint32_t interfaces)
        : out_(out), clock_(clock), interfaces_(interfaces) {}

    void Render(const RecordHeader& record);
    // A new capture's section header waits for the trace's start record, to
    // name the process, the adapter and the log file logName.
    void StartSection(const std::string& logName);
    // Writes the section header now if it is still due.
    void EndSection();
    std::uint32_t Interfaces() const { return interfaces_; }
    // A line of the log's own, as a packet of text that carries it as its comment.
    void Note(std::int64_t ticks, const std::string& text);
    // The channels known, to carry into a new generation, and back.
    std::vector<CarriedChannel> OpenChannels() const;
    void Resume(const CarriedChannel& channel);
    // What the interfaces' descriptions say of the adapter, to carry into a
    // new generation, which holds no start record, and back.
    const std::string& AdapterName() const { return adapter_; }
    const std::string& AdapterVersions() const { return versions_; }
    void ResumeAdapter(const std::string& name, const std::string& versions);

private:
    // A channel's interface until its block is written; carried as such.
    static constexpr std::uint32_t NotWritten = 0xFFFFFFFF;
    // The carried channel that stands for the notes' interface.
    static constexpr std::uint32_t NotesChannel = 0xFFFFFFFF;

    struct Channel {
        std::uint32_t interfaceId;
        unsigned long deviceId;
        unsigned long protocolId;
        unsigned long baudRate;
        unsigned long pins; // J1962_PINS, 0 until set
        AdapterClock adapterClock;
    };

    // A message that becomes a packet, once its time is known.
    struct Pending {
        bool received;
        std::uint32_t timestamp; // the adapter's
        CanAddress address;
        const unsigned char* data; // past the message's fields
        std::uint32_t size;
    };

    void Started(const RecordHeader& start);
    void Versioned(const RecordHeader& record);
    void Connected(const RecordHeader& record);
    void Configured(const RecordHeader& record);
    void WriteInterface(unsigned long channelId, Channel& channel);
    void Messages(unsigned long channelId, Channel& channel, const RecordHeader& record);
    static bool Packet(const Channel& channel, const ItemHeader& item, const unsigned char* payload,
                       Pending& pending);
    void AppendPacket(const Channel& channel, const Pending& pending, std::int64_t time,
                      const char* call);
    void PlaceInTime(Channel& channel, const RecordHeader& record);

    std::string& out_;
    const TraceClock clock_;
    std::uint32_t interfaces_;
    std::map<unsigned long, Channel> channels_;
    // A record's packets and each one's bytes: kept from record to record,
    // so that a busy channel allocates nothing per message.
    std::vector<Pending> pending_;
    std::vector<std::uint32_t> timestamps_; // of the received ones
    std::vector<std::int64_t> times_;       // of each one, on the trace's clock
    std::string packet_;
    std::uint32_t notes_ = NotWritten;
    bool sectionDue_ = false;
    SectionInfo section_;
    std::string adapter_;  // the traced adapter's name, once the start record is read
    std::string versions_; // its versions, once the application asked for them
};
