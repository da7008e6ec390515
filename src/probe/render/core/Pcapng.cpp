#include "probe/render/core/Pcapng.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

constexpr unsigned char MicrosecondResolution = 6; // 10^-6 s
constexpr std::uint32_t EpbInbound = 1;
constexpr std::uint32_t EpbOutbound = 2;

constexpr std::uint32_t CanEffFlag = 0x80000000;
constexpr std::uint32_t CanEffMask = 0x1FFFFFFF;
constexpr std::size_t CanMaxData = 8;
constexpr std::size_t CanFdMaxData = 64;
constexpr unsigned char CanFdFdf = 0x04;

constexpr std::uint16_t ExpPduTagEndOfOpt = 0;
constexpr std::uint16_t ExpPduTagDissectorName = 12;
constexpr std::uint16_t ExpPduTagPortType = 24;
constexpr std::uint16_t ExpPduTagSourcePort = 25;
constexpr std::uint16_t ExpPduTagDestinationPort = 26;

void PutLe16(std::string& out, std::uint16_t v) {
    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.append(bytes, sizeof bytes);
}

void PutLe32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                           static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 24)};
    out.append(bytes, sizeof bytes);
}

void PutBe16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

void PutBe32(std::string& out, std::uint32_t v) {
    PutBe16(out, static_cast<std::uint16_t>(v >> 16));
    PutBe16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

std::size_t Padding32(std::size_t size) {
    return (4 - size % 4) % 4;
}

// An option's or tag's length field has 16 bits; a longer value (an
// application's huge comment) is cut rather than left to break the file.
constexpr std::size_t MaxValue = 0xFFFF;

// Options grow a body that is already 32-bit aligned, so each option keeps
// it aligned; the list is closed once, by EndOptions, and only if it is not empty.
void PutOption(std::string& body, std::uint16_t code, std::string_view value) {
    const std::size_t size = std::min(value.size(), MaxValue);
    PutLe16(body, code);
    PutLe16(body, static_cast<std::uint16_t>(size));
    body.append(value.substr(0, size));
    body.append(Padding32(size), '\0');
}

void EndOptions(std::string& body, bool any) {
    if (any)
        PutOption(body, OptEndOfOpt, {});
}

// Type, total length, body, and the total length again so that a reader can
// walk the file backwards: the body is appended to out between BeginBlock,
// which gives the block's start, and EndBlock, which fills in its length.
std::size_t BeginBlock(std::string& out, std::uint32_t type) {
    const std::size_t start = out.size();
    PutLe32(out, type);
    PutLe32(out, 0); // the total, once known
    return start;
}

void EndBlock(std::string& out, std::size_t start) {
    const auto total = static_cast<std::uint32_t>(out.size() - start + 4);
    PutLe32(out, total);
    std::copy_n(out.end() - 4, 4, out.begin() + static_cast<std::ptrdiff_t>(start) + 4);
}

// The options given a value, in the order given; whether there were any.
bool PutOptions(std::string& body,
                std::initializer_list<std::pair<std::uint16_t, const std::string*>> options) {
    bool any = false;
    for (const auto& [code, value] : options)
        if (!value->empty()) {
            PutOption(body, code, *value);
            any = true;
        }
    return any;
}

} // namespace

std::string PcapngBlock(std::uint32_t type, const std::string& body) {
    std::string block;
    const std::size_t start = BeginBlock(block, type);
    block += body;
    EndBlock(block, start);
    return block;
}

void AppendPcapngOption(std::string& body, std::uint16_t code, const std::string& value) {
    PutOption(body, code, value);
}

std::string PcapngSectionHeader(const SectionInfo& info) {
    std::string body;
    const std::size_t start = BeginBlock(body, PcapngSectionType);
    PutLe32(body, PcapngByteOrderMagic);
    PutLe16(body, 1);          // major version
    PutLe16(body, 0);          // minor version
    PutLe32(body, 0xFFFFFFFF); // section length unknown: the trace is written as it runs
    PutLe32(body, 0xFFFFFFFF);
    EndOptions(body, PutOptions(body, {{OptComment, &info.comment},
                                       {ShbHardware, &info.hardware},
                                       {ShbOs, &info.os},
                                       {ShbUserAppl, &info.application}}));
    EndBlock(body, start);
    return body;
}

std::string PcapngInterface(std::uint16_t linkType, const std::string& name,
                            const std::string& description, std::uint64_t bitsPerSecond) {
    std::string body;
    const std::size_t start = BeginBlock(body, PcapngInterfaceType);
    PutLe16(body, linkType);
    PutLe16(body, 0); // reserved
    PutLe32(body, 0); // snaplen: no limit, every message is kept whole
    PutOptions(body, {{IfName, &name}, {IfDescription, &description}});
    if (bitsPerSecond != 0) {
        std::string speed;
        PutLe32(speed, static_cast<std::uint32_t>(bitsPerSecond & 0xFFFFFFFF));
        PutLe32(speed, static_cast<std::uint32_t>(bitsPerSecond >> 32));
        PutOption(body, IfSpeed, speed);
    }
    PutOption(body, IfTsResol, std::string(1, static_cast<char>(MicrosecondResolution)));
    EndOptions(body, true);
    EndBlock(body, start);
    return body;
}

namespace {

// Fills bytes already made room for: a block whose size is known up front
// is written without growing the buffer field by field.
class Filler {
public:
    explicit Filler(char* at) : at_(at) {}
    void Le16(std::uint16_t v) {
        Put(static_cast<char>(v & 0xFF));
        Put(static_cast<char>(v >> 8));
    }
    void Le32(std::uint32_t v) {
        Le16(static_cast<std::uint16_t>(v & 0xFFFF));
        Le16(static_cast<std::uint16_t>(v >> 16));
    }
    void Be32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            Put(static_cast<char>(v >> shift & 0xFF));
    }
    void Put(char c) { *at_++ = c; }
    void Bytes(const void* data, std::size_t size) {
        if (size != 0)
            std::memcpy(at_, data, size);
        at_ += size;
    }
    void Zeros(std::size_t count) {
        std::memset(at_, 0, count);
        at_ += count;
    }

private:
    char* at_;
};

} // namespace

void AppendPcapngPacket(std::string& out, std::uint32_t interfaceId, std::uint64_t timestampUs,
                        PacketDirection direction, std::string_view data,
                        std::string_view comment) {
    comment = comment.substr(0, MaxValue);
    const std::size_t commentOption =
        comment.empty() ? 0 : 4 + comment.size() + Padding32(comment.size());
    const std::size_t total = 28 + data.size() + Padding32(data.size()) + 8 + commentOption + 4 + 4;
    const std::size_t start = out.size();
    out.resize(start + total);
    Filler block(out.data() + start);
    block.Le32(PcapngPacketType);
    block.Le32(static_cast<std::uint32_t>(total));
    block.Le32(interfaceId);
    block.Le32(static_cast<std::uint32_t>(timestampUs >> 32));
    block.Le32(static_cast<std::uint32_t>(timestampUs & 0xFFFFFFFF));
    block.Le32(static_cast<std::uint32_t>(data.size())); // captured
    block.Le32(static_cast<std::uint32_t>(data.size())); // original
    block.Bytes(data.data(), data.size());
    block.Zeros(Padding32(data.size()));
    block.Le16(EpbFlags);
    block.Le16(4);
    block.Le32(direction == PacketDirection::Inbound ? EpbInbound : EpbOutbound);
    if (!comment.empty()) {
        block.Le16(OptComment);
        block.Le16(static_cast<std::uint16_t>(comment.size()));
        block.Bytes(comment.data(), comment.size());
        block.Zeros(Padding32(comment.size()));
    }
    block.Le32(0); // opt_endofopt
    block.Le32(static_cast<std::uint32_t>(total));
}

std::string PcapngPacket(std::uint32_t interfaceId, std::uint64_t timestampUs,
                         PacketDirection direction, std::string_view data,
                         std::string_view comment) {
    std::string block;
    AppendPcapngPacket(block, interfaceId, timestampUs, direction, data, comment);
    return block;
}

namespace {

// ID, length, flags, two reserved bytes and a data field of dataField bytes.
void AppendLinuxCanFrame(std::string& out, std::uint32_t canId, bool extended, unsigned char flags,
                         const unsigned char* data, std::size_t size, std::size_t dataField) {
    const std::size_t count = std::min(size, dataField);
    const std::size_t start = out.size();
    out.resize(start + 8 + dataField);
    Filler frame(out.data() + start);
    frame.Be32((canId & CanEffMask) | (extended ? CanEffFlag : 0));
    frame.Put(static_cast<char>(count));
    frame.Put(static_cast<char>(flags));
    frame.Zeros(2);
    frame.Bytes(data, count);
    frame.Zeros(dataField - count);
}

} // namespace

// The 16 bytes of Linux's struct can_frame: the data field always holds 8
// bytes and the FD flags byte is zero, which is how Wireshark tells a
// classic frame from a CAN FD one.
void AppendSocketCanFrame(std::string& out, std::uint32_t canId, bool extended,
                          const unsigned char* data, std::size_t size) {
    AppendLinuxCanFrame(out, canId, extended, 0, data, size, CanMaxData);
}

void AppendSocketCanFdFrame(std::string& out, std::uint32_t canId, bool extended,
                            const unsigned char* data, std::size_t size) {
    AppendLinuxCanFrame(out, canId, extended, CanFdFdf, data, size, CanFdMaxData);
}

std::string SocketCanFrame(std::uint32_t canId, bool extended, const unsigned char* data,
                           std::size_t size) {
    std::string frame;
    AppendSocketCanFrame(frame, canId, extended, data, size);
    return frame;
}

std::string SocketCanFdFrame(std::uint32_t canId, bool extended, const unsigned char* data,
                             std::size_t size) {
    std::string frame;
    AppendSocketCanFdFrame(frame, canId, extended, data, size);
    return frame;
}

// The name's length counts the NULs that pad it to 32 bits, as Wireshark's
// own export writes it; readers stop at the first NUL.
void AppendUpperPdu(std::string& out, std::string_view dissector, const unsigned char* data,
                    std::size_t size, const PduAddress& address) {
    const std::string_view name = dissector.substr(0, MaxValue & ~std::size_t{3});
    PutBe16(out, ExpPduTagDissectorName);
    PutBe16(out, static_cast<std::uint16_t>(name.size() + Padding32(name.size())));
    out += name;
    out.append(Padding32(name.size()), '\0');
    // A port of no transport: the number alone.
    for (const auto& [tag, value] :
         {std::pair{ExpPduTagPortType, 0u},
          std::pair{address.source ? ExpPduTagSourcePort : ExpPduTagDestinationPort,
                    address.canId}}) {
        PutBe16(out, tag);
        PutBe16(out, 4);
        PutBe32(out, value);
    }
    PutBe16(out, ExpPduTagEndOfOpt);
    PutBe16(out, 0);
    if (size != 0)
        out.append(reinterpret_cast<const char*>(data), size);
}

std::string UpperPdu(std::string_view dissector, const unsigned char* data, std::size_t size,
                     const PduAddress& address) {
    std::string pdu;
    AppendUpperPdu(pdu, dissector, data, size, address);
    return pdu;
}
