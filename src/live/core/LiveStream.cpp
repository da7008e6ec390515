#include "live/core/LiveStream.h"

#include "probe/render/core/Pcapng.h"

LiveStream::LiveStream(std::string& out) : out_(out) {
    out_ += PcapngSectionHeader({"BUSPEEK_PROBE live", {}, {}, "The J2534 sessions traced now"});
}

std::uint32_t LiveStream::AddInterface(const std::string& body) {
    const auto [known, added] = described_.try_emplace(body, interfaces_);
    if (!added)
        return known->second;
    AddBlock(PcapngInterfaceType, body);
    return interfaces_++;
}

void LiveStream::AddBlock(std::uint32_t type, const std::string& body) {
    out_ += PcapngBlock(type, body);
}

void LiveStream::Note(std::uint64_t unixUs, const std::string& text) {
    if (notes_ == NoInterface) {
        out_ += PcapngInterface(LinkTypeUpperPdu, "BUSPEEK_PROBE notes",
                                "What the live capture itself has to say");
        notes_ = interfaces_++;
    }
    AppendPcapngPacket(out_, notes_, unixUs, PacketDirection::Inbound,
                       UpperPdu("data-text-lines",
                                reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                {0, true}),
                       text);
}
