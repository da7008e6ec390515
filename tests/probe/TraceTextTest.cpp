// The readable log rendered from journal records made by hand.

#include "probe/core/TraceText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const TraceClock Clock = {1000000, 0, 116444736000000000ull};

// A journal record as the calling thread would leave it.
class Record {
public:
    Record(J2534Function function, std::uint32_t thread, std::int64_t start, long result) {
        header_.kind = static_cast<std::uint16_t>(function);
        header_.threadId = thread;
        header_.startTicks = start;
        header_.endTicks = start + 3;
        header_.result = result;
    }
    Record& Arg(int index, unsigned long value) {
        header_.args[index] = value;
        header_.present |= 1u << index;
        return *this;
    }
    Record& Message(ItemRole role, const MessageFields& fields, const std::string& kept) {
        std::string payload(reinterpret_cast<const char*>(&fields), sizeof fields);
        return Item(ItemType::Message, role, payload + kept);
    }
    Record& Item(ItemType type, ItemRole role, const std::string& payload) {
        const ItemHeader item = {static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(role),
                                 static_cast<std::uint32_t>(payload.size())};
        items_.append(reinterpret_cast<const char*>(&item), sizeof item);
        items_ += payload;
        items_.resize(items_.size() + Padded(item.length) - item.length, '\0');
        ++header_.itemCount;
        return *this;
    }
    // The same call's record on its way into the adapter.
    Record Entry() const {
        Record entry = *this;
        entry.header_.kind += TraceEntryKind;
        entry.header_.endTicks = entry.header_.startTicks;
        entry.header_.result = 0;
        return entry;
    }
    // A record of the library's own, at one moment.
    Record& Kind(std::uint16_t kind) {
        header_.kind = kind;
        header_.endTicks = header_.startTicks;
        return *this;
    }
    const RecordHeader& Bytes() {
        header_.size = static_cast<std::uint32_t>(sizeof header_ + items_.size());
        bytes_.assign(reinterpret_cast<const char*>(&header_), sizeof header_);
        bytes_ += items_;
        return *reinterpret_cast<const RecordHeader*>(bytes_.data());
    }

private:
    RecordHeader header_ = {};
    std::string items_;
    std::string bytes_;
};

Record EmptyRead(std::uint32_t thread, std::int64_t at, unsigned long channel) {
    Record read(J2534Function::PassThruReadMsgs, thread, at, ERR_BUFFER_EMPTY);
    read.Arg(0, channel).Arg(1, 1).Arg(2, 0).Arg(3, 0);
    return read;
}

std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, next; at < out.size(); at = next + 1) {
        next = out.find('\n', at);
        lines.push_back(out.substr(at, next - at));
    }
    return lines;
}

std::vector<std::string> Render(std::vector<Record> records, bool end = true) {
    std::string out;
    TraceText text(out, Clock);
    for (Record& record : records)
        text.Render(record.Bytes());
    if (end)
        text.EndRuns();
    return Lines(out);
}

TEST(TraceText, AMessageLongerThanAPassThruMessageShowsWhatWasKept) {
    const MessageFields fields = {ISO15765, 0, 0, 77, 5000, 5000};
    Record read(J2534Function::PassThruReadMsgs, 9, 1500000, STATUS_NOERROR);
    read.Arg(0, 12).Arg(1, 1).Arg(2, 0).Arg(3, 1).Message(ItemRole::Received, fields,
                                                          std::string(4128, '\xAB'));
    const std::vector<std::string> lines = Render({read});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "    1.500000       9  PassThruReadMsgs(ChannelID=12, NumMsgs=1, "
                        "Timeout=0) -> STATUS_NOERROR (0x00) NumMsgs=1 [3 us]");
    const std::string start = "RX ISO15765 RxStatus=0 Timestamp=77 DataSize=5000 "
                              "ExtraDataIndex=5000 (more than 4128 bytes: the first 4128 kept) "
                              "Data=AB AB";
    EXPECT_NE(lines[1].find(start), std::string::npos) << lines[1].substr(0, 200);
    EXPECT_EQ(lines[1].size() - lines[1].find("Data=") - 5, 4128u * 3 - 1);
}

TEST(TraceText, EmptyReadsRunPerChannelAndThreadUntilSomethingElseHappens) {
    Record write(J2534Function::PassThruWriteMsgs, 2, 60, STATUS_NOERROR);
    write.Arg(0, 12).Arg(1, 1).Arg(2, 0).Arg(3, 1);
    Record read(J2534Function::PassThruReadMsgs, 1, 80, STATUS_NOERROR);
    read.Arg(0, 11).Arg(1, 1).Arg(2, 0).Arg(3, 1);
    const std::vector<std::string> lines =
        Render({EmptyRead(1, 10, 11), EmptyRead(2, 20, 12), EmptyRead(1, 30, 11),
                EmptyRead(2, 40, 12), EmptyRead(1, 50, 11), write, read, EmptyRead(1, 90, 11)});
    const std::string empty =
        "PassThruReadMsgs(ChannelID=%s, NumMsgs=1, Timeout=0) -> ERR_BUFFER_EMPTY (0x10) "
        "NumMsgs=0 [3 us]";
    auto line = [&empty](const char* time, const char* thread, const char* channel,
                         const char* run) {
        char text[256];
        std::snprintf(text, sizeof text, ("    %s  %6s  " + empty + "%s").c_str(), time, thread,
                      channel, run);
        return std::string(text);
    };
    const std::vector<std::string> expected = {
        // Thread 2's write ends its run on channel 12, not thread 1's on 11.
        line("0.000020", "2", "12", " x2 from 0.000020 to 0.000043"),
        "    0.000060       2  PassThruWriteMsgs(ChannelID=12, NumMsgs=1, Timeout=0) -> "
        "STATUS_NOERROR (0x00) NumMsgs=1 [3 us]",
        line("0.000010", "1", "11", " x3 from 0.000010 to 0.000053"),
        "    0.000080       1  PassThruReadMsgs(ChannelID=11, NumMsgs=1, Timeout=0) -> "
        "STATUS_NOERROR (0x00) NumMsgs=1 [3 us]",
        // A run of one is an ordinary line.
        line("0.000090", "1", "11", ""),
    };
    EXPECT_EQ(lines, expected);
}

Record Write(std::uint32_t thread, std::int64_t at) {
    Record write(J2534Function::PassThruWriteMsgs, thread, at, STATUS_NOERROR);
    write.Arg(0, 12).Arg(1, 1).Arg(2, 100).Arg(3, 1);
    write.Message(ItemRole::Sent, {CAN, 0, 0, 0, 6, 0}, std::string("\x00\x00\x07\xE0\x3E\x00", 6));
    return write;
}

// An access violation at J2534Loopback.dll+0x1A2B, raised on thread at a moment.
Record Fault(std::uint32_t thread, std::int64_t at, J2534Function inside) {
    Record fault(J2534Function::PassThruOpen, thread, at, 0);
    fault.Kind(TraceFaultKind).Arg(0, static_cast<unsigned long>(inside));
    const FaultFields fields = {0xC0000005, 1, 0x180001A2B, 0x10, 0x1A2B, 0};
    fault.Item(ItemType::Fault, {},
               std::string(reinterpret_cast<const char*>(&fields), sizeof fields));
    return fault.Item(ItemType::Text, ItemRole::Module, "J2534Loopback.dll");
}

// Entry records make no line of their own: a log with them is the log without.
TEST(TraceText, ACallsEntryMakesNoSecondLine) {
    const struct {
        const char* name;
        std::vector<Record> records;
    } cases[] = {
        {"a write", {Write(1, 10)}},
        {"a run of empty reads",
         {EmptyRead(1, 10, 11), EmptyRead(1, 20, 11), EmptyRead(1, 30, 11)}},
        {"two threads", {Write(1, 10), EmptyRead(2, 12, 11), Write(2, 20)}},
    };
    for (const auto& c : cases) {
        std::vector<Record> withEntries;
        for (const Record& record : c.records) {
            withEntries.push_back(record.Entry());
            withEntries.push_back(record);
        }
        // Another thread's entry in between belongs to a call not back yet.
        withEntries.insert(withEntries.begin() + 1, Write(9, 5).Entry());
        EXPECT_EQ(Render(withEntries), Render(c.records)) << c.name;
    }
}

TEST(TraceText, AnExceptionInACallThatReturnedWasHandledInsideTheAdapter) {
    const std::vector<std::string> lines = Render(
        {Write(1, 10).Entry(), Fault(1, 11, J2534Function::PassThruWriteMsgs), Write(1, 10)});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2],
              "    0.000011       1  Exception inside PassThruWriteMsgs: access violation "
              "(0xC0000005) writing address 0x10 at J2534Loopback.dll+0x1A2B, handled "
              "inside the adapter");
}

// What the process left inside the adapter when it ended, as the log shows it.
std::vector<std::string> Ended(TraceText& text, std::string& out) {
    out.clear();
    text.EndCallsInFlight();
    return Lines(out);
}

TEST(TraceText, CallsInFlightWhenTheProcessEndsShowWhatTheyWereGiven) {
    std::string out;
    TraceText text(out, Clock);
    // The entries come from the call table; the journal then has the
    // return of the thread's call before (not the one in flight) and a fault.
    for (Record record : {Write(1, 1500000).Entry(), EmptyRead(2, 1000000, 11).Entry(),
                          Write(1, 1400000), Fault(1, 1500007, J2534Function::PassThruWriteMsgs),
                          Record(J2534Function::PassThruOpen, 0, 6400000, 0).Kind(TraceAliveKind)})
        text.Render(record.Bytes());
    const std::vector<std::string> expected = {
        "    1.000000       2  PassThruReadMsgs(ChannelID=11, NumMsgs=1, Timeout=0) -> did not "
        "return",
        "    6.400000  ------  The process ended while thread 2 was inside PassThruReadMsgs "
        "(entered at 1.000000 s, still running 5.4 s later)",
        "    1.500000       1  PassThruWriteMsgs(ChannelID=12, NumMsgs=1, Timeout=100) -> did not "
        "return",
        "                           TX CAN TxFlags=0 Timestamp=0 DataSize=6 ExtraDataIndex=0 "
        "Data=00 00 07 E0 3E 00",
        "    1.500007       1  Exception inside PassThruWriteMsgs: access violation (0xC0000005) "
        "writing address 0x10 at J2534Loopback.dll+0x1A2B",
        "    6.400000  ------  The process ended while thread 1 was inside PassThruWriteMsgs "
        "(entered at 1.500000 s, still running 4.9 s later)",
    };
    EXPECT_EQ(Ended(text, out), expected);
    EXPECT_EQ(Ended(text, out), std::vector<std::string>());
}

// An exception raised in a call not back when a new generation of the
// journal starts is carried into it, as far as the carry has room, and its
// call's return still finds it.
TEST(TraceText, ExceptionsInCallsNotBackAreCarriedIntoANewGeneration) {
    std::string out;
    TraceText text(out, Clock);
    text.Render(Fault(1, 1500007, J2534Function::PassThruWriteMsgs).Bytes());
    const struct {
        std::uint32_t budget;
        bool kept;
    } cases[] = {{CarrySlotSize, true}, {100, false}};
    for (const auto& c : cases) {
        std::string carriedOut;
        TraceText carried(carriedOut, Clock);
        for (const std::string& held : text.PendingFaults(c.budget))
            carried.ResumeFault(*reinterpret_cast<const RecordHeader*>(held.data()));
        carried.Render(Write(1, 1500000).Bytes());
        EXPECT_EQ(carriedOut.find("Exception inside PassThruWriteMsgs") != std::string::npos,
                  c.kept)
            << c.budget << "\n"
            << carriedOut;
    }
}

// The renderer's word on a call that hangs stands on its own: whoever
// completes the trace says it the same.
TEST(TraceText, AHangingCallIsSaidFromItsRecordAlone) {
    Record hang(J2534Function::PassThruOpen, 1, 1500000, 0);
    hang.Kind(TraceHangKind).Arg(0, static_cast<unsigned long>(J2534Function::PassThruWriteMsgs));
    Record withTimeout = hang;
    withTimeout.Arg(1, 100);
    Record read(J2534Function::PassThruOpen, 2, 1000000, 0);
    read.Kind(TraceHangKind).Arg(0, static_cast<unsigned long>(J2534Function::PassThruIoctl));
    std::string out;
    TraceText text(out, Clock);
    for (Record* record : {&withTimeout, &read}) {
        RecordHeader header = record->Bytes();
        header.endTicks = header.startTicks + 2200000;
        text.Render(header);
    }
    EXPECT_EQ(Lines(out), std::vector<std::string>({
                              "    3.700000  ------  Thread 1 has been inside PassThruWriteMsgs "
                              "for 2.2 s (entered at 1.500000 s, Timeout=100 ms): the adapter has "
                              "not returned.",
                              "    3.200000  ------  Thread 2 has been inside PassThruIoctl for "
                              "2.2 s (entered at 1.000000 s): the adapter has not returned.",
                          }));
}

} // namespace

namespace {

// The trace's clock counts microseconds for weeks, whatever the counter's rate.
TEST(TraceClock, MicrosecondsDoNotOverflowOverLongSessions) {
    constexpr std::int64_t Day = 86400;
    const struct {
        std::int64_t ticksPerSecond;
        std::int64_t seconds;
    } cases[] = {{10000000, 30 * Day}, {3579546, 30 * Day}, {1000000000, 7 * Day}, {1000, 1}};
    for (const auto& c : cases) {
        const TraceClock clock = {c.ticksPerSecond, 5, 0};
        EXPECT_EQ(clock.Microseconds(5, 5 + c.seconds * c.ticksPerSecond), c.seconds * 1000000)
            << c.ticksPerSecond;
        EXPECT_EQ(clock.Microseconds(5, 5 + c.ticksPerSecond * 3 / 2), 1500000) << c.ticksPerSecond;
    }
}

} // namespace
