/*
 * Checks the pcapng writers byte for byte against hex written by hand, and by walking finished
 * packet blocks the way a reader does. Bytes turns the readable hex into raw bytes, and
 * ExpectBytes compares both sides as Dump text. Where sizes vary too much for fixed hex,
 * WalkPacket follows the lengths in the block through Le16 and Le32 and returns the comment it
 * meets. The tests share no state, so they can run in any order.
 */
#include "probe/render/core/Pcapng.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Bytes as spaced upper-case hex, so that a failed comparison shows where.
std::string Dump(const std::string& bytes) {
    std::string text;
    for (unsigned char b : bytes) {
        // Room for exactly a space, two digits and the closing NUL.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ", b);
        text += pair;
    }
    return text;
}

// The expected bytes as hex with any spacing, and 'c' for an ASCII character.
std::string Bytes(const char* hex) {
    std::string bytes;
    // For example, "0100 | 'a'" gives the three bytes 01 00 61. Spaces and bars may stand between
    // bytes, but not inside a pair of digits.
    for (const char* p = hex; *p;) {
        if (std::isspace(static_cast<unsigned char>(*p)) || *p == '|') {
            ++p;
        } else if (*p == '\'') {
            // Takes the character between the quotes unseen and steps over all three, so ' ' gives
            // a space byte instead of being skipped as spacing.
            bytes += p[1];
            p += 3;
        } else {
            bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
            p += 2;
        }
    }
    return bytes;
}

void ExpectBytes(const std::string& actual, const char* expected) {
    EXPECT_EQ(Dump(actual), Dump(Bytes(expected)));
}

// Starts at the highest byte and shifts down to the lowest: 78 56 34 12 gives 0x12345678. The
// caller must make sure that four bytes exist from the offset on.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The casts to unsigned char stop a byte of 0x80 or more from being sign-extended and setting the
// upper bits.
std::uint16_t Le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The first block is 24 bytes of fixed fields, 8 for the padded option, 4 for the end-of-options
// and 4 for the repeated length: 40, or 0x28. The option's own length stays 2, without the
// padding. With all texts empty even the end-of-options is left out, which gives 28, or 0x1C.
TEST(PcapngTest, SectionHeaderCarriesTheApplicationPaddedTo32Bits) {
    ExpectBytes(PcapngSectionHeader({"ab", "", "", ""}),
                "0A0D0D0A 28000000 | 4D3C2B1A 0100 0000"
                "| FFFFFFFF FFFFFFFF"
                "| 0400 0200 'a' 'b' 0000 | 0000 0000 | 28000000");
    ExpectBytes(PcapngSectionHeader({"abcd", "", "", ""}),
                "0A0D0D0A 28000000 | 4D3C2B1A 0100 0000"
                "| FFFFFFFF FFFFFFFF"
                "| 0400 0400 'a' 'b' 'c' 'd' | 0000 0000 | 28000000");
    ExpectBytes(PcapngSectionHeader({"", "", "", ""}), "0A0D0D0A 1C000000 | 4D3C2B1A 0100 0000"
                                                       "| FFFFFFFF FFFFFFFF | 1C000000");
}

// Option 9 with the value 6 sets the time unit to 10^-6 seconds. Calls with two arguments add no
// options for a description or a speed.
TEST(PcapngTest, InterfaceNamesItselfAndCountsInMicroseconds) {
    ExpectBytes(PcapngInterface(LinkTypeSocketCan, "can0x"),
                "01000000 2C000000 | E300 0000 | 00000000"
                "| 0200 0500 'c' 'a' 'n' '0' 'x' 000000 | 0900 0100 06 000000 | 0000 0000"
                "| 2C000000");
    ExpectBytes(PcapngInterface(LinkTypeUpperPdu, "ch 2"),
                "01000000 28000000 | FC00 0000 | 00000000"
                "| 0200 0400 'c' 'h' ' ' '2' | 0900 0100 06 000000 | 0000 0000 | 28000000");
}

// The upper half of the time comes first, though each half is little-endian: 0x112345678 becomes
// 1, then 0x12345678. The second packet holds the largest time that leaves the upper half zero.
// Its empty comment adds no option, while the direction stays as 2 for outbound and 1 for inbound.
TEST(PcapngTest, PacketSplitsTheTimeAndPadsDataAndComment) {
    ExpectBytes(PcapngPacket(1, 0x0000000112345678ULL, PacketDirection::Outbound,
                             std::string("\x01\x02\x03\x04\x05", 5), "hi"),
                "06000000 3C000000 | 01000000 | 01000000 78563412 | 05000000 05000000"
                "| 0102030405 000000 | 0200 0400 02000000 | 0100 0200 'h' 'i' 0000"
                "| 0000 0000 | 3C000000");
    ExpectBytes(PcapngPacket(0, 0xFFFFFFFFULL, PacketDirection::Inbound, "abcd", ""),
                "06000000 30000000 | 00000000 | 00000000 FFFFFFFF | 04000000 04000000"
                "| 'a' 'b' 'c' 'd' | 0200 0400 01000000 | 0000 0000 | 30000000");
}

// Walks an enhanced packet block as a reader would: a multiple of 4 long,
// the length repeated at the end, and options that each start on 32 bits and
// finish with the end-of-options exactly there. Gives the comment found.
std::string WalkPacket(const std::string& block, std::size_t dataSize) {
    EXPECT_EQ(block.size() % 4, 0u);
    EXPECT_EQ(Le32(block, 4), block.size());
    EXPECT_EQ(Le32(block, block.size() - 4), block.size());
    EXPECT_EQ(Le32(block, 20), dataSize);
    EXPECT_EQ(Le32(block, 24), dataSize);
    // The fixed fields before the data take 28 bytes. Five data bytes are padded to 8, so the
    // options then start at 36.
    std::size_t at = 28 + (dataSize + 3) / 4 * 4;
    std::string comment;
    for (;;) {
        // The last 4 bytes are the repeated length, so an option header must fit before them.
        // Returning here keeps a wrong length from leading the walk outside the block.
        if (at + 4 > block.size() - 4) {
            ADD_FAILURE() << "options run past the block's end";
            return comment;
        }
        const std::uint16_t code = Le16(block, at);
        const std::uint16_t length = Le16(block, at + 2);
        if (code == 1)
            comment = block.substr(at + 4, length);
        // Steps over the 4-byte header and the padded value, 8 bytes for a 2-byte comment. This
        // comes before the end check so that the end-of-options is counted and the position can be
        // compared with the trailing length.
        at += 4 + (length + 3u) / 4 * 4;
        if (code == 0)
            break;
    }
    EXPECT_EQ(at, block.size() - 4);
    return comment;
}

// The ranges cover every remainder modulo 4 for both data and comment, along with empty ones, so
// each amount of padding occurs in combination with the others.
TEST(PcapngTest, PacketOfAnySizeStaysWalkable) {
    for (std::size_t dataSize = 0; dataSize <= 9; ++dataSize) {
        for (std::size_t commentSize = 0; commentSize <= 5; ++commentSize) {
            SCOPED_TRACE("data " + std::to_string(dataSize) + ", comment " +
                         std::to_string(commentSize));
            const std::string comment(commentSize, 'c');
            const std::string block = PcapngPacket(3, 42, PacketDirection::Inbound,
                                                   std::string(dataSize, '\xAB'), comment);
            EXPECT_EQ(WalkPacket(block, dataSize), comment);
        }
    }
}

// The option's length field has 16 bits; a longer comment must not break the file.
TEST(PcapngTest, OverlongCommentIsCutToItsLengthField) {
    // Written to 16 bits uncut, 70000 would wrap to 4464 and the walk would land inside the
    // comment text.
    const std::string comment(70000, 'c');
    const std::string block = PcapngPacket(0, 0, PacketDirection::Outbound, "abc", comment);
    EXPECT_EQ(WalkPacket(block, 3), comment.substr(0, 0xFFFF));
}

// Data made from a plain literal ends at its first NUL, so a case with a zero byte needs the
// string constructor that takes a length.
struct CanCase {
    std::uint32_t id;
    bool extended;
    std::string data;
    const char* expected;
};

// An extended ID gets the top bit: 0x18DAF110 becomes 0x98DAF110. The nine-byte case is cut to 8
// in both the length byte and the data.
TEST(PcapngTest, SocketCanFrameIsBigEndianAndAlwaysSixteenBytes) {
    const CanCase cases[] = {
        {0x7E0, false, "\x22\xF1\x90", "000007E0 03 000000 | 22F190 0000000000"},
        {0x18DAF110, true, "\x02\x10\x03", "98DAF110 03 000000 | 021003 0000000000"},
        {0x7DF, false, "", "000007DF 00 000000 | 0000000000000000"},
        {0x123, false, "\x01\x02\x03\x04\x05\x06\x07\x08\x09",
         "00000123 08 000000 | 0102030405060708"},
        // Flag bits in the caller's ID word must not turn into RTR or error frames.
        {0xE00007E8, false, "\x01", "000007E8 01 000000 | 01 00000000000000"},
    };
    for (const CanCase& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto* data = reinterpret_cast<const unsigned char*>(c.data.data());
        ExpectBytes(SocketCanFrame(c.id, c.extended, data, c.data.size()), c.expected);
    }
}

// 72 bytes whatever the length: the FDF flag and the size mark it as CAN FD.
TEST(PcapngTest, SocketCanFdFrameSetsFdfAndKeepsSixtyFourBytes) {
    const std::string sixtyFive(65, '\x5A');
    // The expected hex covers the 8 header bytes and the first kept data bytes; the rest of the 64
    // is checked as zeros separately.
    struct FdCase {
        CanCase frame;
        std::size_t kept;
    };
    const FdCase cases[] = {
        {{0x7E0, false, "\x22\xF1\x90", "000007E0 03 04 0000 | 22F190"}, 3},
        {{0x18DAF110, true, "\x01", "98DAF110 01 04 0000 | 01"}, 1},
        {{0x7DF, false, "", "000007DF 00 04 0000"}, 0},
    };
    for (const FdCase& c : cases) {
        SCOPED_TRACE(c.frame.expected);
        const auto* data = reinterpret_cast<const unsigned char*>(c.frame.data.data());
        const std::string frame =
            SocketCanFdFrame(c.frame.id, c.frame.extended, data, c.frame.data.size());
        // Must stop the test on failure, because substr throws when its start lies beyond the end
        // of a short frame.
        ASSERT_EQ(frame.size(), 72u);
        ExpectBytes(frame.substr(0, 8 + c.kept), c.frame.expected);
        EXPECT_EQ(frame.substr(8 + c.kept), std::string(64 - c.kept, '\0'));
    }
    const auto* data = reinterpret_cast<const unsigned char*>(sixtyFive.data());
    const std::string longest = SocketCanFdFrame(0x123, false, data, sixtyFive.size());
    // The length 8 is given because the literal starts with NUL bytes. The size byte 0x40 shows 65
    // bytes cut to 64.
    EXPECT_EQ(longest.substr(0, 8), std::string("\x00\x00\x01\x23\x40\x04\x00\x00", 8));
    EXPECT_EQ(longest.substr(8), sixtyFive.substr(0, 64));
}

struct PduCase {
    const char* dissector;
    PduAddress address;
    const char* expected;
};

// The dissector's name padded with NULs, then the CAN ID as the source or
// destination port of no transport.
TEST(PcapngTest, UpperPduNamesTheDissectorAndTheAddress) {
    // Tags and lengths are big-endian here, and a name's length includes its padding: "uds" counts
    // as 4 and "abcde" as 8. Tag 0x19 carries a source ID, 0x1A a destination.
    const PduCase cases[] = {
        {"uds",
         {0x7E0, false},
         "000C 0004 'u' 'd' 's' 00 | 0018 0004 00000000 | 001A 0004 000007E0 | 0000 0000 | 22F190"},
        {"abcd",
         {0x7E8, true},
         "000C 0004 'a' 'b' 'c' 'd' | 0018 0004 00000000 | 0019 0004 000007E8 | 0000 0000 | "
         "22F190"},
        {"abcde",
         {0x18DAF110, true},
         "000C 0008 'a' 'b' 'c' 'd' 'e' 000000 | 0018 0004 00000000 | 0019 0004 18DAF110 | "
         "0000 0000 | 22F190"},
    };
    const unsigned char request[] = {0x22, 0xF1, 0x90};
    for (const PduCase& c : cases) {
        SCOPED_TRACE(c.dissector);
        // The message follows the end tag directly and gets no padding of its own.
        ExpectBytes(UpperPdu(c.dissector, request, sizeof request, c.address), c.expected);
    }
}

} // namespace
