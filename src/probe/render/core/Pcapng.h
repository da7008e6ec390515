#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Builds the blocks of a pcapng file (little-endian, one section) as bytes,
// so that whoever writes the file decides when they reach the disk.

constexpr std::uint32_t PcapngSectionType = 0x0A0D0D0A;
constexpr std::uint32_t PcapngInterfaceType = 0x00000001;
constexpr std::uint32_t PcapngPacketType = 0x00000006;
constexpr std::uint32_t PcapngByteOrderMagic = 0x1A2B3C4D;

// Option codes; the codes 2 and up mean something else in each block type.
constexpr std::uint16_t OptEndOfOpt = 0;
constexpr std::uint16_t OptComment = 1;
constexpr std::uint16_t ShbHardware = 2;
constexpr std::uint16_t ShbOs = 3;
constexpr std::uint16_t ShbUserAppl = 4;
constexpr std::uint16_t IfName = 2;
constexpr std::uint16_t IfDescription = 3;
constexpr std::uint16_t IfSpeed = 8;
constexpr std::uint16_t IfTsResol = 9;
constexpr std::uint16_t EpbFlags = 2;

constexpr std::uint16_t LinkTypeSocketCan = 227;
constexpr std::uint16_t LinkTypeUpperPdu = 252;

enum class PacketDirection { Inbound, Outbound };

// What the section header says of the file; empty texts are left out.
struct SectionInfo {
    std::string application; // shb_userappl
    std::string hardware;    // shb_hardware
    std::string os;          // shb_os
    std::string comment;     // opt_comment
};

// A block of the given type around body, which is kept 32-bit aligned.
std::string PcapngBlock(std::uint32_t type, const std::string& body);
// One option, its value padded to 32 bits, appended to a block's body.
void AppendPcapngOption(std::string& body, std::uint16_t code, const std::string& value);

// The section header block that starts the file.
std::string PcapngSectionHeader(const SectionInfo& info);

// An interface description block with microsecond timestamps, the given
// if_name and, when given, if_description and if_speed. Interfaces are
// numbered 0, 1, ... in the order their blocks appear.
std::string PcapngInterface(std::uint16_t linkType, const std::string& name,
                            const std::string& description = {}, std::uint64_t bitsPerSecond = 0);

// An enhanced packet block; timestamp in microseconds since 1970-01-01 UTC,
// the direction in epb_flags, and an opt_comment when comment is not empty.
std::string PcapngPacket(std::uint32_t interfaceId, std::uint64_t timestampUs,
                         PacketDirection direction, std::string_view data,
                         std::string_view comment);
// The same, appended to out.
void AppendPcapngPacket(std::string& out, std::uint32_t interfaceId, std::uint64_t timestampUs,
                        PacketDirection direction, std::string_view data, std::string_view comment);

// A classic CAN frame in the LINKTYPE_CAN_SOCKETCAN layout: canId holds the
// 11- or 29-bit identifier, extended sets the EFF flag; at most 8 data bytes.
std::string SocketCanFrame(std::uint32_t canId, bool extended, const unsigned char* data,
                           std::size_t size);
void AppendSocketCanFrame(std::string& out, std::uint32_t canId, bool extended,
                          const unsigned char* data, std::size_t size);

// A CAN FD frame in the same link type: Linux's struct canfd_frame, 72
// bytes, the FDF flag set so that readers tell it from a classic frame; at
// most 64 data bytes, the rest of the data field zero.
std::string SocketCanFdFrame(std::uint32_t canId, bool extended, const unsigned char* data,
                             std::size_t size);
void AppendSocketCanFdFrame(std::string& out, std::uint32_t canId, bool extended,
                            const unsigned char* data, std::size_t size);

// Where an upper-layer PDU went on the bus: its CAN ID as the source (a
// message received from an ECU) or as the destination (one sent to it).
struct PduAddress {
    std::uint32_t canId;
    bool source;
};

// A LINKTYPE_WIRESHARK_UPPER_PDU payload that hands data to the named
// dissector (for example "uds"). The address goes into the exported PDU's
// source or destination port, which display filters and columns can use
// (exported_pdu.src_port, exported_pdu.dst_port).
std::string UpperPdu(std::string_view dissector, const unsigned char* data, std::size_t size,
                     const PduAddress& address);
void AppendUpperPdu(std::string& out, std::string_view dissector, const unsigned char* data,
                    std::size_t size, const PduAddress& address);
