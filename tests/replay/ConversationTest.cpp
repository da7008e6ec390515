// The conversation on a small recorded UDS session: requests in another
// order, repeated requests answered in recorded order, requests the
// recording lacks answered by service, tester present, the security
// access key checked, and when each answer becomes readable.

#include "StringSource.h"
#include "replay/core/Conversation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Tx(const std::string& data) {
    const std::size_t bytes = 4 + (data.size() + 1) / 3;
    return "                           TX ISO15765 TxFlags=ISO15765_FRAME_PAD Timestamp=0 "
           "DataSize=" +
           std::to_string(bytes) + " ExtraDataIndex=0 ID=7E0 Data=" + data + "\r\n";
}

std::string Rx(const std::string& data) {
    const std::size_t bytes = 4 + (data.size() + 1) / 3;
    return "                           RX ISO15765 RxStatus=0 Timestamp=0 DataSize=" +
           std::to_string(bytes) + " ExtraDataIndex=" + std::to_string(bytes) +
           " ID=7E8 Data=" + data + " | name\r\n";
}

std::string Line(const char* seconds, const std::string& call) {
    return std::string("    ") + seconds + "       7  " + call + "\r\n";
}

std::string Write(const char* seconds, const std::string& data) {
    return Line(seconds, "PassThruWriteMsgs(ChannelID=5, NumMsgs=1, Timeout=100) -> "
                         "STATUS_NOERROR (0x00) NumMsgsSent=1 [1000 us]") +
           Tx(data);
}

std::string Read(const char* seconds, const std::string& data, int durationUs = 0) {
    return Line(seconds, "PassThruReadMsgs(ChannelID=5, NumMsgs=1, Timeout=0) -> STATUS_NOERROR "
                         "(0x00) NumMsgsRead=1 [" +
                             std::to_string(durationUs) + " us]") +
           Rx(data);
}

std::string EmptyReads(const char* seconds, const char* to) {
    return Line(seconds, std::string("PassThruReadMsgs(ChannelID=5, NumMsgs=1, Timeout=0) -> "
                                     "ERR_BUFFER_EMPTY (0x10) NumMsgsRead=0 [200 us] x40 from ") +
                             seconds + " to " + to);
}

// A session against one control unit: its VIN asked twice (the first time
// after a responsePending and 50 ms of empty reads), a seed and its key.
std::string Recorded() {
    return "BUSPEEK_PROBE trace\r\nProcess  diag.exe  PID 1\r\n\r\n"
           "     seconds  thread  call(arguments) -> result out-values [duration]\r\n" +
           Line("0.000000",
                "PassThruOpen(pName=NULL) -> STATUS_NOERROR (0x00) DeviceID=1 [100 us]") +
           Line("0.001000", "PassThruConnect(DeviceID=1, ProtocolID=ISO15765, Flags=0, "
                            "BaudRate=500000) -> STATUS_NOERROR (0x00) ChannelID=5 [100 us]") +
           Line("0.002000",
                "PassThruStartMsgFilter(ChannelID=5, FilterType=FLOW_CONTROL_FILTER) -> "
                "STATUS_NOERROR (0x00) FilterID=1 [10 us]") +
           "                           MASK ISO15765 TxFlags=0 Timestamp=0 DataSize=4 "
           "ExtraDataIndex=0 ID=FFFFFFFF\r\n"
           "                           PATTERN ISO15765 TxFlags=0 Timestamp=0 DataSize=4 "
           "ExtraDataIndex=0 ID=7E8\r\n"
           "                           FLOWCTL ISO15765 TxFlags=0 Timestamp=0 DataSize=4 "
           "ExtraDataIndex=0 ID=7E0\r\n" +
           Write("0.010000", "10 03") + Read("0.011100", "50 03 00 32 01 F4", 300) +
           Write("0.020000", "22 F1 90") + Read("0.021100", "7F 22 78") +
           EmptyReads("0.021200", "0.070000") + Read("0.071000", "62 F1 90 57 56") +
           Write("0.080000", "22 F1 90") + Read("0.081100", "62 F1 90 41 42") +
           Write("0.090000", "27 01") + Read("0.091100", "67 01 11 22") +
           Write("0.100000", "27 02 AA BB") + Read("0.101100", "67 02") +
           Line("0.110000", "PassThruClose(DeviceID=1) -> STATUS_NOERROR (0x00) [10 us]") +
           "\r\nSummary\r\n  Session     1 ms\r\n";
}

RecordedMessage Request(const std::vector<std::uint8_t>& uds) {
    RecordedMessage message;
    message.protocolId = ISO15765;
    message.txFlags = ISO15765_FRAME_PAD;
    message.bytes.assign(4 + uds.size(), 0);
    message.bytes[2] = 0x07;
    message.bytes[3] = 0xE0;
    std::copy(uds.begin(), uds.end(), message.bytes.begin() + 4);
    message.dataSize = static_cast<std::uint32_t>(message.bytes.size());
    return message;
}

RecordedCall Call(J2534Function function, std::initializer_list<std::uint32_t> in) {
    RecordedCall call;
    call.function = function;
    int i = 0;
    for (std::uint32_t value : in) {
        call.in[i] = value;
        call.inGiven |= 1u << i++;
    }
    return call;
}

std::string Hex(const RecordedMessage& message) {
    std::string text;
    char byte[4];
    for (std::size_t i = 4; i < message.bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, i > 4 ? " %02X" : "%02X", message.bytes[i]);
        text += byte;
    }
    return text;
}

class ConversationTest : public ::testing::Test {
protected:
    void Start(bool asRecorded) {
        std::string why;
        ASSERT_TRUE(recording_.Open(source_, why)) << why;
        conversation_ = std::make_unique<Conversation>(source_, recording_, asRecorded);
        EXPECT_EQ(Answer(Call(J2534Function::PassThruOpen, {})).out, 1u);
        const Reply connect =
            Answer(Call(J2534Function::PassThruConnect, {1, ISO15765, 0, 500000}));
        ASSERT_EQ(connect.result, STATUS_NOERROR);
        EXPECT_EQ(connect.out, 5u);
        RecordedCall filter = Call(J2534Function::PassThruStartMsgFilter, {5, FLOW_CONTROL_FILTER});
        for (auto [role, id] :
             {std::pair{MessageRole::Mask, 0xFFFFFFFFu}, std::pair{MessageRole::Pattern, 0x7E8u},
              std::pair{MessageRole::FlowControl, 0x7E0u}}) {
            RecordedMessage message;
            message.role = role;
            message.protocolId = ISO15765;
            message.dataSize = 4;
            message.bytes = {static_cast<std::uint8_t>(id >> 24),
                             static_cast<std::uint8_t>(id >> 16),
                             static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
            filter.messages.push_back(message);
        }
        EXPECT_EQ(Answer(filter).out, 1u);
    }
    Reply Answer(const RecordedCall& call) { return conversation_->Answer(call, 1, now_); }
    // Writes a request and returns what becomes readable within waitUs.
    std::vector<std::string> Ask(const std::vector<std::uint8_t>& uds, std::int64_t waitUs = 0) {
        RecordedCall write = Call(J2534Function::PassThruWriteMsgs, {5, 1, 100});
        write.messages.push_back(Request(uds));
        EXPECT_EQ(Answer(write).result, STATUS_NOERROR);
        now_ += 1000 + waitUs;
        std::vector<std::string> answers;
        for (const RecordedMessage& message : conversation_->Take(5, 16, now_).messages)
            answers.push_back(Hex(message));
        return answers;
    }

    StringSource source_{Recorded()};
    Recording recording_;
    std::unique_ptr<Conversation> conversation_;
    std::int64_t now_ = 1000000;
};

using Answers = std::vector<std::string>;

TEST_F(ConversationTest, RequestsInAnotherOrderGetTheirOwnAnswers) {
    Start(false);
    EXPECT_EQ(Ask({0x27, 0x01}), Answers{"67 01 11 22"});
    EXPECT_EQ(Ask({0x10, 0x03}), Answers{"50 03 00 32 01 F4"});
}

TEST_F(ConversationTest, ARepeatedRequestGetsItsAnswersInRecordedOrderThenTheLastAgain) {
    Start(false);
    EXPECT_EQ(Ask({0x22, 0xF1, 0x90}), (Answers{"7F 22 78", "62 F1 90 57 56"}));
    EXPECT_EQ(Ask({0x22, 0xF1, 0x90}), Answers{"62 F1 90 41 42"});
    EXPECT_EQ(Ask({0x22, 0xF1, 0x90}), Answers{"62 F1 90 41 42"});
}

struct Unrecorded {
    const char* name;
    std::vector<std::uint8_t> request;
    Answers answers;
};

class RequestNotRecorded : public ConversationTest,
                           public ::testing::WithParamInterface<Unrecorded> {};

TEST_P(RequestNotRecorded, IsAnsweredAsAControlUnitWould) {
    Start(false);
    EXPECT_EQ(Ask(GetParam().request), GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Services, RequestNotRecorded,
    ::testing::Values(Unrecorded{"ServiceUsedWithTheEcu", {0x22, 0x12, 0x34}, {"7F 22 31"}},
                      Unrecorded{"SessionNotRecorded", {0x10, 0x02}, {"7F 10 31"}},
                      Unrecorded{"ServiceNeverUsed", {0x31, 0x01, 0xFF, 0x00}, {"7F 31 11"}},
                      Unrecorded{"TesterPresent", {0x3E, 0x00}, {"7E 00"}},
                      Unrecorded{"TesterPresentSuppressed", {0x3E, 0x80}, {}},
                      Unrecorded{"WrongKey", {0x27, 0x02, 0x00, 0x00}, {"7F 27 35"}},
                      Unrecorded{"RightKey", {0x27, 0x02, 0xAA, 0xBB}, {"67 02"}},
                      Unrecorded{"OtherSeedLevel", {0x27, 0x03}, {"7F 27 31"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversationTest, AProtocolTheRecordingNeverUsedIsRefusedWithAReason) {
    Start(false);
    const Reply reply = Answer(Call(J2534Function::PassThruConnect, {1, ISO9141, 0, 10400}));
    EXPECT_EQ(reply.result, ERR_NOT_SUPPORTED);
    EXPECT_EQ(conversation_->LastError(1), "The recording has no ISO9141 channel");
    // One it used is mapped to its channel, at another rate too.
    EXPECT_EQ(Answer(Call(J2534Function::PassThruConnect, {1, ISO15765, 0, 250000})).result,
              STATUS_NOERROR);
}

// The VIN came after 50 ms of empty reads: as recorded, it becomes
// readable that long after its request; as fast as possible, at once.
TEST_F(ConversationTest, AnAnswerFoundAfterWaitingBecomesReadableAsLateAsItCame) {
    Start(true);
    EXPECT_EQ(Ask({0x22, 0xF1, 0x90}), Answers{"7F 22 78"});
    const Conversation::Taken early = conversation_->Take(5, 16, now_ + 45000);
    EXPECT_TRUE(early.messages.empty());
    EXPECT_NEAR(static_cast<double>(early.nextUs - now_), 50000.0, 1000.0);
    EXPECT_EQ(conversation_->Take(5, 16, early.nextUs).messages.size(), 1u);
}

// A matched call, a read of an answer and a read that finds nothing each
// take what the recorded one took.
TEST_F(ConversationTest, CallsAndReadsTakeTheirRecordedTimeOnlyAsRecorded) {
    for (const bool asRecorded : {true, false}) {
        SCOPED_TRACE(asRecorded);
        Start(asRecorded);
        RecordedCall write = Call(J2534Function::PassThruWriteMsgs, {5, 1, 100});
        write.messages.push_back(Request({0x10, 0x03}));
        EXPECT_EQ(Answer(write).durationUs, asRecorded ? 1000 : 0);
        const Conversation::Taken answer = conversation_->Take(5, 16, now_ + 2000);
        EXPECT_EQ(answer.messages.size(), 1u);
        EXPECT_EQ(answer.durationUs, asRecorded ? 300 : 0);
        const Reply nothing = conversation_->NothingRead(5, false, 1);
        EXPECT_EQ(nothing.result, ERR_BUFFER_EMPTY);
        EXPECT_EQ(nothing.durationUs, asRecorded ? 200 : 0);
    }
}

// A timed read that found fewer than it asked for returns what the
// recorded adapter returned then, or ERR_TIMEOUT as the standard has it.
TEST(PartlyRead, ReturnsWhatTheRecordedAdapterReturned) {
    const std::string timedRead =
        Line("0.012000", "PassThruReadMsgs(ChannelID=5, NumMsgs=4, Timeout=100) -> "
                         "STATUS_NOERROR (0x00) NumMsgsRead=1 [40000 us]") +
        Rx("62 F1 90");
    std::string withTimedRead = Recorded();
    withTimedRead.insert(withTimedRead.find("    0.020000"), timedRead);
    for (const auto& [log, expected] :
         {std::pair{Recorded(), ERR_TIMEOUT}, std::pair{withTimedRead, STATUS_NOERROR}}) {
        StringSource source(log);
        Recording recording;
        std::string why;
        ASSERT_TRUE(recording.Open(source, why)) << why;
        Conversation conversation(source, recording, false);
        conversation.Answer(Call(J2534Function::PassThruOpen, {}), 1, 0);
        conversation.Answer(Call(J2534Function::PassThruConnect, {1, ISO15765, 0, 500000}), 1, 0);
        EXPECT_EQ(conversation.PartlyRead(5), expected);
    }
}

// An application that opens channels or sets filters without end meets a
// limit, as on an adapter, instead of growing the replay's memory.
TEST_F(ConversationTest, ChannelsAndFiltersWithoutEndMeetALimit) {
    Start(false);
    int connected = 1;
    Reply last;
    for (int i = 0;
         i < 300 &&
         (last = Answer(Call(J2534Function::PassThruConnect, {1, ISO15765, 0, 250000}))).result ==
             STATUS_NOERROR;
         ++i)
        ++connected;
    EXPECT_EQ(last.result, ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(connected, 256);
    int filters = 1;
    RecordedCall pass = Call(J2534Function::PassThruStartMsgFilter, {5, PASS_FILTER});
    for (MessageRole role : {MessageRole::Mask, MessageRole::Pattern}) {
        RecordedMessage message = Request({});
        message.role = role;
        pass.messages.push_back(message);
    }
    for (int i = 0; i < 100 && (last = Answer(pass)).result == STATUS_NOERROR; ++i)
        ++filters;
    EXPECT_EQ(last.result, ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(filters, 64);
}

// Thread pools come and go in a long session: every new thread's failed
// call still gives it its own error text, long after the first thousand.
TEST_F(ConversationTest, EveryNewThreadGetsItsOwnErrorTextAsPoolsComeAndGo) {
    Start(false);
    const RecordedCall connect = Call(J2534Function::PassThruConnect, {1, ISO9141, 0, 10400});
    for (std::uint32_t thread = 1000; thread < 6000; ++thread) {
        ASSERT_EQ(conversation_->Answer(connect, thread, now_).result, ERR_NOT_SUPPORTED);
        ASSERT_EQ(conversation_->LastError(thread), "The recording has no ISO9141 channel")
            << thread;
    }
}

} // namespace
