#include "live/core/TraceFollower.h"

#include "probe/render/core/Pcapng.h"

#include <utility>

namespace {

// The interface a trace's own lines are on.
constexpr char NotesName[] = "BUSPEEK_PROBE notes";

// A file with more interfaces than this is damaged, not a trace.
constexpr std::size_t MaxInterfaces = 4096;

// The block types a trace may hold; anything else is damage.
constexpr std::uint32_t KnownTypes[] = {PcapngSectionType,
                                        PcapngInterfaceType,
                                        PcapngPacketType,
                                        3 /* simple packet */,
                                        4 /* name resolution */,
                                        5 /* interface statistics */,
                                        10 /* decryption secrets */,
                                        0x00000BAD /* custom */,
                                        0x40000BAD /* custom, not to be copied */};

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(v >> shift & 0xFF);
}

std::uint32_t Padded(std::uint32_t size) {
    return size + (4 - size % 4) % 4;
}

bool Plausible(std::uint32_t type, std::uint32_t length) {
    bool known = false;
    for (const std::uint32_t kind : KnownTypes)
        known = known || kind == type;
    return known && length >= 12 && length % 4 == 0 && length <= MaxTraceBlock;
}

struct Option {
    std::uint16_t code;
    std::string value;
};

// The options of a block's body from its start to its end; false when one
// runs past the end. Only the end of the list may be left out.
bool ReadOptions(const unsigned char* p, std::uint32_t size, std::vector<Option>& options) {
    std::uint32_t at = 0;
    while (size - at >= 4) {
        const std::uint16_t code = Le16(p + at);
        const std::uint16_t length = Le16(p + at + 2);
        at += 4;
        if (code == OptEndOfOpt)
            return true;
        if (Padded(length) > size - at)
            return false;
        options.push_back({code, std::string(reinterpret_cast<const char*>(p + at), length)});
        at += Padded(length);
    }
    return at == size;
}

// The options passed on, each with the length its meaning takes: one of
// another length is damage, which might stop Wireshark reading the stream;
// options not known here are left out.
struct Allowed {
    std::uint16_t code;
    std::uint16_t length; // 0: any
};
constexpr Allowed InterfaceOptions[] = {
    {OptComment, 0}, {IfDescription, 0}, {IfSpeed, 8}, {IfTsResol, 1}};
constexpr Allowed PacketOptions[] = {{OptComment, 0}, {EpbFlags, 4}};

// A resolution Wireshark reads: 10^-n up to nanoseconds, or 2^-n.
bool UsableResolution(const std::string& value) {
    const auto resolution = static_cast<unsigned char>(value[0]);
    return resolution & 0x80 ? (resolution & 0x7F) <= 40 : resolution <= 9;
}

// The options kept, appended to body and closed, with any body already
// holds when given; false when one is damaged.
template <std::size_t N>
bool KeepOptions(const std::vector<Option>& options, const Allowed (&allowed)[N], std::string& body,
                 bool any = false) {
    for (const Option& option : options)
        for (const Allowed& one : allowed) {
            if (one.code != option.code)
                continue;
            if ((one.length != 0 && option.value.size() != one.length) ||
                (option.code == IfTsResol && !UsableResolution(option.value)))
                return false;
            AppendPcapngOption(body, option.code, option.value);
            any = true;
        }
    if (any)
        AppendPcapngOption(body, OptEndOfOpt, {});
    return true;
}

// The interface's name in the file, up to its first NUL.
std::string NameOf(const std::vector<Option>& options) {
    for (const Option& option : options)
        if (option.code == IfName)
            return option.value.substr(0, option.value.find('\0'));
    return {};
}

// A packet of the trace's notes, at its time as the trace wrote it (in
// microseconds), said with the label: its comment is the line.
void TraceNote(const unsigned char* body, const std::vector<Option>& options,
               const std::string& label, LiveStream& stream) {
    const std::uint64_t us = static_cast<std::uint64_t>(Le32(body + 4)) << 32 | Le32(body + 8);
    for (const Option& option : options)
        if (option.code == OptComment && !option.value.empty())
            return stream.Note(us, label + ": " + option.value);
}

} // namespace

TraceFollower::TraceFollower(std::string label, std::uint64_t skipBefore)
    : label_(std::move(label)), skipBefore_(skipBefore) {}

void TraceFollower::Take(const unsigned char* data, std::size_t size, LiveStream& stream,
                         std::uint64_t nowUs) {
    std::size_t at = 0;
    while (size - at >= 12) {
        const unsigned char* block = data + at;
        const std::uint32_t type = Le32(block);
        const std::uint32_t length = Le32(block + 4);
        // Blocks start 32-bit aligned, so damage is passed over a word at a
        // time until something checks out again.
        const bool plausible = Plausible(type, length);
        if (plausible && length > size - at)
            break; // still being written
        if (!plausible || Le32(block + length - 4) != length) {
            if (damagedBytes_ == 0)
                damagedAt_ = offset_ + at;
            damagedBytes_ += 4;
            at += 4;
            continue;
        }
        EndOfDamage(stream, nowUs);
        Block(block, length, offset_ + at, stream, nowUs);
        at += length;
    }
    offset_ += at;
}

void TraceFollower::Block(const unsigned char* block, std::uint32_t length, std::uint64_t at,
                          LiveStream& stream, std::uint64_t nowUs) {
    const unsigned char* body = block + 8;
    const std::uint32_t size = length - 12;
    switch (Le32(block)) {
    case PcapngSectionType:
        Section(body, size, at, stream, nowUs);
        break;
    case PcapngInterfaceType:
        InterfaceBlock(body, size, at, stream, nowUs);
        break;
    case PcapngPacketType:
        Packet(body, size, at, stream, nowUs);
        break;
    default: // nothing Wireshark needs live
        break;
    }
}

// A new section numbers its interfaces afresh.
void TraceFollower::Section(const unsigned char* body, std::uint32_t size, std::uint64_t at,
                            LiveStream& stream, std::uint64_t nowUs) {
    interfaces_.clear();
    if (size < 16 || Le32(body) != PcapngByteOrderMagic || Le16(body + 4) != 1)
        Damaged(at, "section header", stream, nowUs);
}

// The interface keeps its number in the file even when damaged, so that the
// packets of the others still find theirs; a damaged one's packets are left out.
void TraceFollower::InterfaceBlock(const unsigned char* body, std::uint32_t size, std::uint64_t at,
                                   LiveStream& stream, std::uint64_t nowUs) {
    if (interfaces_.size() >= MaxInterfaces)
        return Damaged(at, "interface", stream, nowUs);
    std::vector<Option> options;
    Interface interface = {false, false, {}, NotInStream};
    if (size >= 8 && ReadOptions(body + 8, size - 8, options)) {
        const std::string name = NameOf(options);
        interface.notes = Le16(body) == LinkTypeUpperPdu && name == NotesName;
        interface.body.assign(reinterpret_cast<const char*>(body), 8); // link type, snap length
        AppendPcapngOption(interface.body, IfName, name.empty() ? label_ : label_ + " " + name);
        interface.usable = KeepOptions(options, InterfaceOptions, interface.body, true);
    }
    if (!interface.usable)
        Damaged(at, "interface", stream, nowUs);
    interfaces_.push_back(std::move(interface));
}

void TraceFollower::Packet(const unsigned char* body, std::uint32_t size, std::uint64_t at,
                           LiveStream& stream, std::uint64_t nowUs) {
    if (size < 20)
        return Damaged(at, "packet", stream, nowUs);
    const std::uint32_t local = Le32(body);
    const std::uint32_t captured = Le32(body + 12);
    std::vector<Option> options;
    std::string kept;
    if (local >= interfaces_.size() || captured > size - 20 || Padded(captured) > size - 20 ||
        !ReadOptions(body + 20 + Padded(captured), size - 20 - Padded(captured), options) ||
        !KeepOptions(options, PacketOptions, kept))
        return Damaged(at, "packet", stream, nowUs);
    Interface& interface = interfaces_[local];
    if (at < skipBefore_ || !interface.usable)
        return;
    if (interface.notes)
        return TraceNote(body, options, label_, stream);
    if (interface.streamId == NotInStream)
        interface.streamId = stream.AddInterface(interface.body);
    std::string packet;
    PutLe32(packet, interface.streamId);
    // Timestamp, captured and original lengths, the data.
    packet.append(reinterpret_cast<const char*>(body + 4), 16 + Padded(captured));
    stream.AddBlock(PcapngPacketType, packet + kept);
}

void TraceFollower::Damaged(std::uint64_t at, const char* what, LiveStream& stream,
                            std::uint64_t nowUs) {
    ++damage_;
    stream.Note(nowUs, label_ + ": a damaged " + what + " block at byte " + std::to_string(at) +
                           " of its trace file was skipped");
}

void TraceFollower::EndOfDamage(LiveStream& stream, std::uint64_t nowUs) {
    if (damagedBytes_ == 0)
        return;
    ++damage_;
    stream.Note(nowUs, label_ + ": " + std::to_string(damagedBytes_) + " damaged bytes at byte " +
                           std::to_string(damagedAt_) + " of its trace file were skipped");
    damagedBytes_ = 0;
}
