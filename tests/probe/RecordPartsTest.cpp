// A call's messages are sized when it is captured and written once its room
// in the journal is taken. An application thread that changes a message in
// between must not make the capture write past that room, nor a message item
// whose kept data disagrees with the size it gives.

#include "probe/capture/core/RecordParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

constexpr unsigned char Guard = 0xAB;
constexpr std::size_t GuardSize = 4096;

struct ChangedMessageCase {
    const char* name;
    std::vector<std::uint32_t> sizedAs;   // each message's DataSize when sized
    std::vector<std::uint32_t> writtenAs; // and when written
    std::uint16_t itemsWritten;
};

const ChangedMessageCase ChangedMessageCases[] = {
    {"Unchanged", {8, 12}, {8, 12}, 3},
    {"TheLastGrew", {8, 8}, {8, 4128}, 1},
    {"TheFirstGrewPastTheRestOfTheRoom", {8, 8, 8}, {4128, 8, 8}, 0},
    {"OneShrankAnotherGrewAsMuch", {4128, 8}, {8, 4128}, 3},
    {"AllShrank", {4128, 4128}, {0, 1}, 3},
    {"GrewPastTheStandardsLimit", {4000}, {0xFFFFFFFF}, 0},
};

void PrintTo(const ChangedMessageCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedMessage : public testing::TestWithParam<ChangedMessageCase> {};

// Each message item keeps as much data as the size beside it says, up to
// the standard's limit: what the journal's reader holds a record to.
void ExpectItemsAgree(const RecordHeader& record) {
    ForEachItem(record, [](const ItemHeader& item, const unsigned char* payload) {
        if (item.type != static_cast<std::uint16_t>(ItemType::Message))
            return;
        ASSERT_GE(item.length, sizeof(MessageFields));
        MessageFields fields;
        std::memcpy(&fields, payload, sizeof fields);
        EXPECT_EQ(item.length - sizeof fields,
                  std::min<std::uint32_t>(fields.dataSize, PassThruMaxData));
    });
}

TEST_P(ChangedMessage, IsWrittenWithinItsRoomAndAgreesWithItself) {
    const ChangedMessageCase& c = GetParam();
    std::vector<PASSTHRU_MSG> msgs(c.sizedAs.size());
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        msgs[i].ProtocolID = CAN;
        msgs[i].DataSize = c.sizedAs[i];
        std::memset(msgs[i].Data, 0x40 + static_cast<int>(i), sizeof msgs[i].Data);
    }
    const char note[] = "after the messages";
    std::uint32_t size = 0;
    const auto count = static_cast<std::uint32_t>(msgs.size());
    ASSERT_EQ(FittingMessages(msgs.data(), count, MaxRecordSize, size), count);
    const RecordPart parts[] = {
        {ItemType::Message, ItemRole::Sent, msgs.data(), count, size},
        {ItemType::Text, ItemRole::Note, note, sizeof note - 1, ItemSize(sizeof note - 1)}};
    const std::uint32_t room = sizeof(RecordHeader) + size + parts[1].size;

    for (std::size_t i = 0; i < msgs.size(); ++i)
        msgs[i].DataSize = c.writtenAs[i];
    std::vector<unsigned char> record(room + GuardSize, Guard);
    RecordHeader header = {};
    header.size = room;
    header.itemCount = WriteParts(parts, 2, record.data() + sizeof header, record.data() + room);
    std::memcpy(record.data(), &header, sizeof header);

    EXPECT_EQ(header.itemCount, c.itemsWritten);
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + room, record.end()),
              std::vector<unsigned char>(GuardSize, Guard))
        << "written past the record's room";
    ExpectItemsAgree(*reinterpret_cast<const RecordHeader*>(record.data()));
}

INSTANTIATE_TEST_SUITE_P(RecordParts, ChangedMessage, testing::ValuesIn(ChangedMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A message's data is copied by sizes: each item holds exactly the bytes
// its size gives, and the padding after them stays as the journal had it.
TEST(RecordParts, MessageDataIsCopiedExactlyWhateverItsSize) {
    for (const std::uint32_t dataSize : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 64u,
                                         std::uint32_t{PassThruMaxData}}) {
        SCOPED_TRACE(dataSize);
        PASSTHRU_MSG msg = {};
        msg.DataSize = dataSize;
        for (std::uint32_t i = 0; i < PassThruMaxData; ++i)
            msg.Data[i] = static_cast<unsigned char>(i * 7 + 1);
        const std::uint32_t size = ItemSize(sizeof(MessageFields) + dataSize);
        const RecordPart part = {ItemType::Message, ItemRole::Sent, &msg, 1, size};
        std::vector<unsigned char> room(size + GuardSize, Guard);
        ASSERT_EQ(WriteParts(&part, 1, room.data(), room.data() + size), 1);
        const auto data = room.begin() + sizeof(ItemHeader) + sizeof(MessageFields);
        EXPECT_TRUE(std::equal(data, data + dataSize, msg.Data));
        EXPECT_EQ(std::count(data + dataSize, room.end(), Guard), room.end() - (data + dataSize))
            << "written past the data";
    }
}

} // namespace
