// Writes a small trace with the pcapng blocks so that the host's tshark can
// say whether Wireshark reads it as meant: one CAN channel with raw frames in
// both directions, and one ISO 15765 channel whose messages go to the UDS
// dissector. Usage: pcapng_sample FILE
#include "probe/render/core/Pcapng.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A constant base instead of the current time gives the records the same timestamps on every run.
constexpr std::uint64_t Start = 1767225600000000ULL; // 2026-01-01 00:00:00 UTC, in microseconds

struct CanRecord {
    std::uint32_t id;
    bool extended;
    PacketDirection direction;
    Bytes data;
};

// The data is a whole UDS message without an ISO-TP length byte, unlike the frames in CanRecords,
// where 0x02 comes before 0x01 0x0D.
struct UdsRecord {
    const char* comment;
    PacketDirection direction;
    Bytes data;
    PduAddress address;
};

// Gives 3 + 17 = 20 bytes, more than a classic CAN frame holds; it goes to UpperPdu in one piece,
// with no splitting into frames.
Bytes VinResponse() {
    Bytes response = {0x62, 0xF1, 0x90};
    const std::string vin = "WVWZZZ1JZXW000001";
    response.insert(response.end(), vin.begin(), vin.end());
    return response;
}

const std::vector<CanRecord>& CanRecords() {
    static const std::vector<CanRecord> records = {
        {0x7DF, false, PacketDirection::Outbound, {0x02, 0x01, 0x0D}},
        {0x7E8, false, PacketDirection::Inbound, {0x03, 0x41, 0x0D, 0x32, 0xAA, 0xAA, 0xAA, 0xAA}},
        {0x18DB33F1, true, PacketDirection::Outbound, {0x02, 0x10, 0x03}},
        {0x18DAF110, true, PacketDirection::Inbound, {0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
    };
    return records;
}

// The first ECU: addressed on 0x7E0, answering on 0x7E8.
constexpr PduAddress ToEcu = {0x7E0, false};
// The flag tells which end the ID stands for: true makes it the source port in UpperPdu, false the
// destination port.
constexpr PduAddress FromEcu = {0x7E8, true};

const std::vector<UdsRecord>& UdsRecords() {
    static const std::vector<UdsRecord> records = {
        {"CAN ID 0x7E0", PacketDirection::Outbound, {0x22, 0xF1, 0x90}, ToEcu},
        {"CAN ID 0x7E8", PacketDirection::Inbound, VinResponse(), FromEcu},
        {"CAN ID 0x7E0", PacketDirection::Outbound, {0x10, 0x03}, ToEcu},
        {"CAN ID 0x7E8", PacketDirection::Inbound, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}, FromEcu},
        {"CAN ID 0x7E0", PacketDirection::Outbound, {0x22, 0x12, 0x34}, ToEcu},
        {"CAN ID 0x7E8", PacketDirection::Inbound, {0x7F, 0x22, 0x31}, FromEcu},
        // A second ECU, which the first one's filter leaves out.
        {"CAN ID 0x7E1", PacketDirection::Outbound, {0x3E, 0x00}, {0x7E1, false}},
        {"CAN ID 0x7E9", PacketDirection::Inbound, {0x7E, 0x00}, {0x7E9, true}},
    };
    return records;
}

// The order matters: the section header opens the trace, and packets name their interface by its
// position among the descriptions, so 0 is the CAN channel and 1 the ISO 15765 one. Swapping the
// two would give packets the wrong link type.
std::string SampleTrace() {
    std::string trace = PcapngSectionHeader(
        {"BUSPEEK_PROBE pcapng_sample", "ORVELD Test - SAMPLE (sample.dll)",
         "Windows 10.0 build 19045", "pcapng_sample.exe, PID 1, log sample.txt"});
    trace += PcapngInterface(LinkTypeSocketCan, "ch 1 CAN 500000",
                             "Channel 1, CAN at 500000 bit/s, on ORVELD Test - SAMPLE", 500000);
    trace += PcapngInterface(LinkTypeUpperPdu, "ch 2 ISO15765 500000");
    // Both loops advance this one clock, so times keep rising across the channels: the CAN frames
    // end at Start + 6000 and the first UDS message is at Start + 18000.
    std::uint64_t time = Start;
    for (const CanRecord& r : CanRecords()) {
        time += 1500;
        trace += PcapngPacket(0, time, r.direction,
                              SocketCanFrame(r.id, r.extended, r.data.data(), r.data.size()), "");
    }
    for (const UdsRecord& r : UdsRecords()) {
        time += 12000;
        trace += PcapngPacket(1, time, r.direction,
                              UpperPdu("uds", r.data.data(), r.data.size(), r.address), r.comment);
    }
    return trace;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pcapng_sample FILE\n");
        return 2;
    }
    const std::string trace = SampleTrace();
    // Binary mode keeps Windows from expanding each 0x0A byte, the very first one included, into
    // 0x0D 0x0A.
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(trace.data(), static_cast<std::streamsize>(trace.size()));
    // Closing before the check flushes the buffer, so a late write error shows too. A failed open
    // also ends up there, since the stream is already in a failed state.
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
