// The readable log rendered from journal records made by hand.

#include "probe/render/core/CalendarTime.h"
#include "probe/render/core/TraceRendering.h"
#include "probe/render/core/TraceText.h"

#include "JournalRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds journal records in memory, hands them to a TraceText and compares the text it appends to
// a string with the lines expected. Record assembles a header and its items, Render runs a batch
// through a fresh TraceText, and tests that need control over calls in flight or carried faults
// drive a TraceText themselves. The output depends on the order records are rendered in, since
// runs, entries and faults stay pending between them. The record tests share this clock, which
// ticks a million times a second from zero: a start of 1500000 shows as 1.500000. The last two
// tests check the calendar offset and tick conversion without records.
const TraceClock Clock = {1000000, 0, 116444736000000000ull};

Record EmptyRead(std::uint32_t thread, std::int64_t at, unsigned long channel) {
    Record read(J2534Function::PassThruReadMsgs, thread, at, ERR_BUFFER_EMPTY);
    // The arguments are the channel, one message asked for, a timeout of 0 and a count of 0 read.
    read.Arg(0, channel).Arg(1, 1).Arg(2, 0).Arg(3, 0);
    return read;
}

// The log's lines, each ended by CR LF.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    // Steps over both characters of the line end. Empty text gives no lines, which is what a test
    // expects when nothing more is to be said.
    for (std::size_t at = 0, next; at < out.size(); at = next + 2) {
        next = out.find("\r\n", at);
        lines.push_back(out.substr(at, next - at));
        EXPECT_NE(next, std::string::npos) << "a line without CR LF: " << lines.back();
    }
    return lines;
}

// Takes the records by value because Bytes changes them. Calls still in flight are not reported
// here; that needs EndCallsInFlight, which Ended calls.
std::vector<std::string> Render(std::vector<Record> records, bool end = true) {
    std::string out;
    TraceText text(out, Clock);
    for (Record& record : records)
        text.Render(record.Bytes());
    // A run of empty reads is held back until something ends it, so without this a run at the end
    // of the batch would be missing from the lines.
    if (end)
        text.EndRuns();
    return Lines(out);
}

// Hex pairs of bytes, as the log shows them.
std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += (hex.empty() ? "" : " ") + std::string{digits[byte >> 4], digits[byte & 15]};
    }
    return hex;
}

// The lines long data takes: the first share after what precedes it, then
// 32 bytes a line under a fixed indent with nothing else on it.
std::vector<std::string> Wrapped(const std::string& first, const std::string& data) {
    std::vector<std::string> lines = {first + HexOf(data.substr(0, 32))};
    for (std::size_t at = 32; at < data.size(); at += 32)
        lines.push_back("                                " + HexOf(data.substr(at, 32)));
    return lines;
}

TEST(TraceText, AMessageLongerThanAPassThruMessageShowsWhatWasKept) {
    const MessageFields fields = {ISO15765, 0, 0, 77, 5000, 5000};
    Record read(J2534Function::PassThruReadMsgs, 9, 1500000, STATUS_NOERROR);
    read.Arg(0, 12).Arg(1, 1).Arg(2, 0).Arg(3, 1).Message(ItemRole::Received, fields,
                                                          std::string(4128, '\xAB'));
    const std::vector<std::string> lines = Render({read});
    ASSERT_EQ(lines.size(), 1u + (4124 + 31) / 32);
    EXPECT_EQ(lines[0], "    1.500000       9  PassThruReadMsgs(ChannelID=12, NumMsgs=1, "
                        "Timeout=0) -> STATUS_NOERROR (0x00) NumMsgsRead=1 [3 us]");
    const std::string start = "RX ISO15765 RxStatus=0 Timestamp=77 DataSize=5000 "
                              "ExtraDataIndex=5000 (more than 4128 bytes: the first 4128 kept) "
                              "ID=ABABABAB Data=AB AB";
    EXPECT_NE(lines[1].find(start), std::string::npos) << lines[1].substr(0, 200);
    // 4124 bytes past the ID: 128 whole lines and 28 bytes, then the name.
    EXPECT_EQ(lines.back(), "                                " + HexOf(std::string(28, '\xAB')) +
                                " | answer 0xAB");
}

// Every byte shown, 32 to a line, whether the line is put together in place
// or its data is too long for that: sizes across the points where a line
// turns into two and the data no longer fits the line's own room.
TEST(TraceText, AMessagesDataIsShownWholeAtEverySize) {
    for (std::uint32_t size = 1; size <= 300; ++size) {
        std::string data(4, '\0');
        data[3] = 0x12;
        std::string bytes;
        for (std::uint32_t i = 0; i < size; ++i)
            bytes += static_cast<char>(i * 37 + size);
        const MessageFields fields = {CAN, 0, 0, 5, size + 4, 0};
        Record write(J2534Function::PassThruWriteMsgs, 9, 1500000, STATUS_NOERROR);
        write.Arg(0, 3).Arg(1, 1).Arg(2, 0).Arg(3, 1).Message(ItemRole::Sent, fields, data + bytes);
        std::vector<std::string> lines = Render({write});
        lines.erase(lines.begin());
        EXPECT_EQ(lines, Wrapped("                           TX CAN TxFlags=0 Timestamp=5 "
                                 "DataSize=" +
                                     std::to_string(size + 4) + " ExtraDataIndex=0 ID=012 Data=",
                                 bytes))
            << size;
    }
}

// The messages an application gave are shown whatever the result; those the
// adapter did not take are marked.
TEST(TraceText, MessagesTheAdapterRefusedAreShownAsNotSent) {
    const struct {
        const char* name;
        J2534Function function;
        long result;
        unsigned long countBack; // ~0: none given back
        // One entry per message, so its size is also the NumMsgs of the call. The count given back
        // decides how many were sent, with two exceptions: a failed call whose count equals the
        // batch sent none, and a count of 7 for three messages cannot mark more than three. A
        // periodic message has no count, so the result alone decides.
        std::vector<bool> sent;
    } cases[] = {
        {"all written", J2534Function::PassThruWriteMsgs, STATUS_NOERROR, 3, {true, true, true}},
        {"the second refused",
         J2534Function::PassThruWriteMsgs,
         ERR_INVALID_MSG,
         1,
         {true, false, false}},
        {"timed out after two",
         J2534Function::PassThruWriteMsgs,
         ERR_TIMEOUT,
         2,
         {true, true, false}},
        {"count left as given",
         J2534Function::PassThruWriteMsgs,
         ERR_INVALID_CHANNEL_ID,
         3,
         {false, false, false}},
        {"a count beyond the batch",
         J2534Function::PassThruWriteMsgs,
         STATUS_NOERROR,
         7,
         {true, true, true}},
        {"periodic refused",
         J2534Function::PassThruStartPeriodicMsg,
         ERR_INVALID_MSG,
         ~0ul,
         {false}},
        {"periodic started", J2534Function::PassThruStartPeriodicMsg, STATUS_NOERROR, ~0ul, {true}},
    };
    for (const auto& c : cases) {
        Record call(c.function, 1, 10, c.result);
        call.Arg(0, 11).Arg(1, static_cast<unsigned long>(c.sent.size())).Arg(2, 0);
        // Without a count the argument stays absent, instead of being present with a made-up
        // value.
        if (c.countBack != ~0ul)
            call.Arg(3, c.countBack);
        // The data byte is the message's index, so the check below also catches lines that come in
        // the wrong order.
        for (std::size_t i = 0; i < c.sent.size(); ++i)
            call.Message(ItemRole::Sent, {CAN, 0, 0, 0, 5, 0},
                         std::string("\x00\x00\x01\x00", 4) + static_cast<char>(i));
        const std::vector<std::string> lines = Render({call});
        ASSERT_EQ(lines.size(), c.sent.size() + 1) << c.name;
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            const std::string label = c.sent[i] ? "TX CAN " : "TX (not sent) CAN ";
            // Column 27 is where a message's line starts after its indentation. "TX CAN " can't
            // match a message marked as not sent, because the mark stands between TX and the
            // protocol.
            EXPECT_EQ(lines[i + 1].find(label), 27u) << c.name << ": " << lines[i + 1];
            EXPECT_NE(lines[i + 1].find("Data=0" + std::to_string(i)), std::string::npos) << c.name;
        }
    }
}

// CAN and ISO 15765 messages show their ID apart from the data, every byte kept.
TEST(TraceText, ACanMessageShowsItsIdApart) {
    const struct {
        const char* name;
        MessageFields fields;
        std::string data;
        const char* shown;
    } cases[] = {
        {"11-bit",
         {ISO15765, 0, 0, 0, 7, 0},
         std::string("\x00\x00\x07\xE0\x22\xF1\x90", 7),
         " ID=7E0 Data=22 F1 90 | ReadDataByIdentifier F190"},
        {"29-bit",
         {CAN, 0, CAN_29BIT_ID, 0, 6, 0},
         std::string("\x18\xDA\xF1\x10\x01\x02", 6),
         " ID=18DAF110 Data=01 02"},
        {"29-bit flag on a small ID",
         {CAN_PS, 0, CAN_29BIT_ID, 0, 5, 0},
         std::string("\x00\x00\x00\x10\x01", 5),
         " ID=00000010 Data=01"},
        {"extended address",
         {ISO15765_PS, 0, ISO15765_ADDR_TYPE, 0, 6, 0},
         std::string("\x00\x00\x07\xE0\xF1\x3E", 6),
         " ID=7E0 Addr=F1 Data=3E | TesterPresent"},
        {"the ID alone", {CAN, 0, 0, 0, 4, 0}, std::string("\x00\x00\x07\xDF", 4), " ID=7DF"},
        {"shorter than an ID",
         {CAN, 0, 0, 0, 3, 0},
         std::string("\x00\x07\xDF", 3),
         " Data=00 07 DF"},
        {"extended address missing",
         {ISO15765, 0, ISO15765_ADDR_TYPE, 0, 4, 0},
         std::string("\x00\x00\x07\xE0", 4),
         " Data=00 00 07 E0"},
        {"not CAN",
         {ISO9141, 0, 0, 0, 4, 0},
         std::string("\x68\x6A\xF1\x01", 4),
         " Data=68 6A F1 01"},
    };
    for (const auto& c : cases) {
        Record write(J2534Function::PassThruWriteMsgs, 1, 10, STATUS_NOERROR);
        write.Arg(0, 11).Arg(1, 1).Arg(2, 0).Arg(3, 1).Message(ItemRole::Sent, c.fields, c.data);
        const std::vector<std::string> lines = Render({write});
        ASSERT_EQ(lines.size(), 2u) << c.name;
        const std::string expected = c.shown;
        ASSERT_GE(lines[1].size(), expected.size()) << c.name;
        EXPECT_EQ(lines[1].substr(lines[1].size() - expected.size()), expected)
            << c.name << ": " << lines[1];
        EXPECT_EQ(lines[1].find(" ID="), lines[1].rfind(" ID=")) << c.name;
    }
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
        "NumMsgsRead=0 [3 us]";
    auto line = [&empty](const char* time, const char* thread, const char* channel,
                         const char* run) {
        char text[256];
        // The text in empty holds the placeholder for the channel, so the arguments must stay in
        // the order time, thread, channel, run.
        std::snprintf(text, sizeof text, ("    %s  %6s  " + empty + "%s").c_str(), time, thread,
                      channel, run);
        return std::string(text);
    };
    // A run is written when it ends but carries the time of its first read, so the times don't
    // rise from line to line. Thread 1's run starts at 10, ends at 50 + 3 = 53 and comes after the
    // write at 60.
    const std::vector<std::string> expected = {
        // Thread 2's write ends its run on channel 12, not thread 1's on 11.
        line("0.000020", "2", "12", " x2 from 0.000020 to 0.000043"),
        "    0.000060       2  PassThruWriteMsgs(ChannelID=12, NumMsgs=1, Timeout=0) -> "
        "STATUS_NOERROR (0x00) NumMsgsSent=1 [3 us]",
        line("0.000010", "1", "11", " x3 from 0.000010 to 0.000053"),
        "    0.000080       1  PassThruReadMsgs(ChannelID=11, NumMsgs=1, Timeout=0) -> "
        "STATUS_NOERROR (0x00) NumMsgsRead=1 [3 us]",
        // A run of one is an ordinary line.
        line("0.000090", "1", "11", ""),
    };
    EXPECT_EQ(lines, expected);
}

Record Write(std::uint32_t thread, std::int64_t at) {
    Record write(J2534Function::PassThruWriteMsgs, thread, at, STATUS_NOERROR);
    // The timeout of 100 differs from the 0 of EmptyRead, so the lines of calls in flight show
    // whose arguments they carry.
    write.Arg(0, 12).Arg(1, 1).Arg(2, 100).Arg(3, 1);
    write.Message(ItemRole::Sent, {CAN, 0, 0, 0, 6, 0}, std::string("\x00\x00\x07\xE0\x3E\x00", 6));
    return write;
}

// An access violation at J2534Loopback.dll+0x1A2B, raised on thread at a moment.
Record Fault(std::uint32_t thread, std::int64_t at, J2534Function inside) {
    Record fault(J2534Function::PassThruOpen, thread, at, 0);
    // The function the exception was raised in travels as the first argument, since the record's
    // kind now says that it is a fault.
    fault.Kind(TraceFaultKind).Arg(0, static_cast<unsigned long>(inside));
    // The 1 marks a write and 0x10 is the address it went to. The log names the place by module
    // and offset, 0x1A2B, so the absolute address 0x180001A2B isn't in the expected lines.
    const FaultFields fields = {0xC0000005, 1, 0x180001A2B, 0x10, 0x1A2B, 0};
    fault.Item(ItemType::Fault, {},
               std::string(reinterpret_cast<const char*>(&fields), sizeof fields));
    // The module's name is an item of its own behind the fault's fields; the log puts it before
    // the offset.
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
            // In the run of empty reads this puts an entry between every two returns. If an entry
            // ended a run, three lines would come out instead of one marked x3.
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
    // The exception's line follows the call's own line and its message. That it was handled is
    // known only because the return came after it; a call that never returned gets the same line
    // without those words.
    EXPECT_EQ(lines[2],
              "    0.000011       1  Exception inside PassThruWriteMsgs: access violation "
              "(0xC0000005) writing address 0x10 at J2534Loopback.dll+0x1A2B, handled "
              "inside the adapter");
}

// A call the application's own handler took the thread out of says so on
// its line, in its place, with the exception the handler took over after;
// one raised before it the adapter handled itself.
TEST(TraceText, ACallTheApplicationsHandlerTookOverSaysSoInItsPlace) {
    const std::string write = "    0.000010       1  PassThruWriteMsgs(ChannelID=12, NumMsgs=1, "
                              "Timeout=100) -> did not return: the application's handler took "
                              "over";
    const std::string violation =
        "access violation (0xC0000005) writing address 0x10 at J2534Loopback.dll+0x1A2B";
    const std::string sent = "                           TX CAN TxFlags=0 Timestamp=0 DataSize=6 "
                             "ExtraDataIndex=0 ID=7E0 Data=3E 00";
    const std::string next = "    0.000030       1  PassThruWriteMsgs(ChannelID=12, NumMsgs=1, "
                             "Timeout=100) -> STATUS_NOERROR (0x00) NumMsgsSent=1 [3 us]";
    const auto fault = [](std::int64_t at) {
        return Fault(1, at, J2534Function::PassThruWriteMsgs);
    };
    Record bare(J2534Function::PassThruReadMsgs, 2, 40, 0);
    const struct {
        const char* name;
        std::vector<Record> records;
        std::vector<std::string> expected;
    } cases[] = {
        {"after an exception",
         {fault(11), Write(1, 10).Unwound(25), Write(1, 30)},
         {write + " after " + violation + " [15 us]", sent, next, sent}},
        {"after the second of two",
         {fault(11), fault(12), Write(1, 10).Unwound(25)},
         {write + " after " + violation + " [15 us]", sent,
          "    0.000011       1  Exception inside PassThruWriteMsgs: " + violation +
              ", handled inside the adapter"}},
        {"with none recorded", {Write(1, 10).Unwound(25)}, {write + " [15 us]", sent}},
        {"whose entry had no slot",
         {bare.Unwound(45)},
         {"    0.000040       2  PassThruReadMsgs(arguments not kept) -> did not return: the "
          "application's handler took over [5 us]"}},
        {"after the thread's empty reads",
         {EmptyRead(1, 5, 12), EmptyRead(1, 7, 12), Write(1, 10).Unwound(25)},
         {"    0.000005       1  PassThruReadMsgs(ChannelID=12, NumMsgs=1, Timeout=0) -> "
          "ERR_BUFFER_EMPTY (0x10) NumMsgsRead=0 [3 us] x2 from 0.000005 to 0.000010",
          write + " [15 us]", sent}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Render(c.records), c.expected) << c.name;
}

// The entry a process left in its table of calls in flight, killed before
// it freed the slot of a call taken over, is over by the journal's word.
TEST(TraceText, ACallTakenOverIsNotInFlightWhenTheProcessEnds) {
    std::string out;
    TraceText text(out, Clock);
    for (Record record : {Write(1, 10).Entry(), Write(1, 10).Unwound(25)})
        text.Render(record.Bytes());
    out.clear();
    text.EndCallsInFlight();
    EXPECT_EQ(out, "");
}

// What the process left inside the adapter when it ended, as the log shows it.
std::vector<std::string> Ended(TraceText& text, std::string& out) {
    // Drops what rendering has written so far, so that only the lines of the calls in flight are
    // compared. The TraceText must be the one that writes into this same string.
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
    // The alive record at 6.4 s is the last sign of the process and stands for its end: 6.4 - 1.0
    // gives 5.4 s for thread 2 and 6.4 - 1.5 gives 4.9 s for thread 1. The call entered first
    // comes first, though its entry was rendered second. Thread 1's earlier return, from 1.4 s,
    // must not clear the entry of 1.5 s, and no line shows a NumMsgsSent.
    const std::vector<std::string> expected = {
        "    6.400000       2  PassThruReadMsgs(ChannelID=11, NumMsgs=1, Timeout=0) -> did not "
        "return (entered at 1.000000 s)",
        "    6.400000  ------  The process ended while thread 2 was inside PassThruReadMsgs "
        "(entered at 1.000000 s, still running 5.4 s later)",
        "    6.400000       1  PassThruWriteMsgs(ChannelID=12, NumMsgs=1, Timeout=100) -> did not "
        "return (entered at 1.500000 s)",
        "                           TX CAN TxFlags=0 Timestamp=0 DataSize=6 ExtraDataIndex=0 "
        "ID=7E0 Data=3E 00",
        "    1.500007       1  Exception inside PassThruWriteMsgs: access violation (0xC0000005) "
        "writing address 0x10 at J2534Loopback.dll+0x1A2B",
        "    6.400000  ------  The process ended while thread 1 was inside PassThruWriteMsgs "
        "(entered at 1.500000 s, still running 4.9 s later)",
    };
    EXPECT_EQ(Ended(text, out), expected);
    // Calls once reported are no longer in flight, so asking again adds nothing.
    EXPECT_EQ(Ended(text, out), std::vector<std::string>());
}

// An exception raised in a call not back when a new generation of the
// journal starts is carried into it, as far as the carry has room, and its
// call's return still finds it.
TEST(TraceText, ExceptionsInCallsNotBackAreCarriedIntoANewGeneration) {
    std::string out;
    TraceText text(out, Clock);
    // No return follows, so the fault stays pending in this TraceText.
    text.Render(Fault(1, 1500007, J2534Function::PassThruWriteMsgs).Bytes());
    const struct {
        std::uint32_t budget;
        bool kept;
    } cases[] = {{CarrySlotSize, true}, {100, false}};
    // The budget of one carry slot has room for the fault's record; 100 is too small for it, and
    // the exception is then left out while the call itself still renders.
    for (const auto& c : cases) {
        std::string carriedOut;
        TraceText carried(carriedOut, Clock);
        // Each string holds a whole record, header and items. Resuming must come before the
        // write's return is rendered, because that return is what brings out the exception's line.
        for (const std::string& held : text.PendingFaults(c.budget))
            carried.ResumeFault(*reinterpret_cast<const RecordHeader*>(held.data()));
        carried.Render(Write(1, 1500000).Bytes());
        EXPECT_EQ(carriedOut.find("Exception inside PassThruWriteMsgs") != std::string::npos,
                  c.kept)
            << c.budget << "\n"
            << carriedOut;
    }
}

// A note said inside a call follows that call's line, which comes at its
// return, even when a new generation starts in between.
TEST(TraceText, ANoteSaidInACallFollowsItsLine) {
    Record note(J2534Function::PassThruOpen, 1, 1500002, 0);
    note.Kind(TraceNoteKind).Present(NoteInCallBit);
    note.Item(ItemType::Text, ItemRole::Note, "The adapter's process ended");
    Record other(J2534Function::PassThruOpen, 2, 1500001, 0);
    other.Kind(TraceNoteKind).Item(ItemType::Text, ItemRole::Note, "A note of its own");
    for (const bool carried : {false, true}) {
        TraceRendering first(Clock, false, 0, "x.txt");
        first.Render(note.Bytes());
        first.Render(other.Bytes());
        TraceRendering second(Clock, false, 0, "x.txt");
        TraceRendering& last = carried ? second : first;
        if (carried) {
            const std::string carry = first.CarryRecord();
            ASSERT_FALSE(carry.empty());
            second.Resume(*reinterpret_cast<const RecordHeader*>(carry.data()));
        }
        last.Render(Write(1, 1500000).Bytes());
        const std::vector<std::string> lines = Lines(last.TextBuffer());
        ASSERT_GE(lines.size(), 3u) << last.TextBuffer();
        EXPECT_EQ(lines.end()[-3].substr(0, 32), "    1.500000       1  PassThruWr") << carried;
        EXPECT_NE(lines.end()[-2].find(" TX CAN "), std::string::npos) << carried;
        EXPECT_EQ(lines.back(), "    1.500002  ------  The adapter's process ended") << carried;
    }
}

// The renderer's word on a call that hangs stands on its own: whoever
// completes the trace says it the same.
TEST(TraceText, AHangingCallIsSaidFromItsRecordAlone) {
    Record hang(J2534Function::PassThruOpen, 1, 1500000, 0);
    hang.Kind(TraceHangKind).Arg(0, static_cast<unsigned long>(J2534Function::PassThruWriteMsgs));
    // A copy taken before the timeout is added: the two records rendered differ in whether the
    // argument is present, and the log mentions a timeout only where it is.
    Record withTimeout = hang;
    withTimeout.Arg(1, 100);
    Record read(J2534Function::PassThruOpen, 2, 1000000, 0);
    read.Kind(TraceHangKind).Arg(0, static_cast<unsigned long>(J2534Function::PassThruIoctl));
    std::string out;
    TraceText text(out, Clock);
    for (Record* record : {&withTimeout, &read}) {
        RecordHeader header = record->Bytes();
        // Kind set the end to the start, so the time spent inside is put into a copy of the
        // header. The copy can stand alone because these records have no items. The line carries
        // the end's time: 1.5 + 2.2 = 3.7 s.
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

// The start line's offset from UTC, whichever way the date moves.
TEST(TraceHeader, TheOffsetFromUtcIsTheCalendarsDifference) {
    const struct {
        const char* name;
        // Year, month, day, hour, minute and second. Subtracting hours alone would go wrong where
        // the date differs: 22:00 against 03:00 the next day is five hours behind, not nineteen
        // ahead, and in 2028 that next day after 29 February is 1 March.
        CalendarTime local, utc;
        const char* offset;
    } cases[] = {
        {"none", {2026, 12, 17, 6, 14, 18}, {2026, 12, 17, 6, 14, 18}, "UTC+00:00"},
        {"east, half an hour", {2026, 12, 17, 11, 44, 18}, {2026, 12, 17, 6, 14, 18}, "UTC+05:30"},
        {"west, half an hour", {2026, 12, 16, 20, 44, 18}, {2026, 12, 17, 6, 14, 18}, "UTC-09:30"},
        {"east, into the new year", {2027, 1, 1, 0, 30, 0}, {2026, 12, 31, 23, 30, 0}, "UTC+01:00"},
        {"west, back into February", {2028, 2, 29, 22, 0, 0}, {2028, 3, 1, 3, 0, 0}, "UTC-05:00"},
        {"fourteen hours east", {2026, 3, 1, 13, 0, 0}, {2026, 2, 28, 23, 0, 0}, "UTC+14:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UtcOffsetText(c.local, c.utc), c.offset) << c.name;
}

// The trace's clock counts microseconds for weeks, whatever the counter's rate.
TEST(TraceClock, MicrosecondsDoNotOverflowOverLongSessions) {
    constexpr std::int64_t Day = 86400;
    const struct {
        std::int64_t ticksPerSecond;
        std::int64_t seconds;
    } cases[] = {{10000000, 30 * Day}, {3579546, 30 * Day}, {1000000000, 7 * Day}, {1000, 1}};
    // Multiplying the ticks by a million before dividing would overflow 64 bits in the three long
    // cases: 30 days at 10000000 ticks a second are 2.592e13 ticks, and a million times that is
    // beyond the signed limit of about 9.22e18. The rate of 1000 covers a counter coarser than a
    // microsecond.
    for (const auto& c : cases) {
        // Starting at 5 instead of 0 makes a conversion that forgets to subtract the start give a
        // wrong result.
        const TraceClock clock = {c.ticksPerSecond, 5, 0};
        EXPECT_EQ(clock.Microseconds(5, 5 + c.seconds * c.ticksPerSecond), c.seconds * 1000000)
            << c.ticksPerSecond;
        // One and a half seconds checks the part below a whole second. The rates are all even, so
        // the half is exact: 3579546 * 3 / 2 = 5369319 ticks must give 1500000 with no rounding.
        EXPECT_EQ(clock.Microseconds(5, 5 + c.ticksPerSecond * 3 / 2), 1500000) << c.ticksPerSecond;
    }
}

// Whatever a damaged journal gives the clock, nothing overflows: a span past
// 64 bits shows as the nearest bound, a rate that is not positive as no time
// and a moment before 1970 as 1970.
TEST(TraceClock, NoFieldsMakeItOverflow) {
    constexpr std::int64_t Min = INT64_MIN, Max = INT64_MAX;
    constexpr std::uint64_t Unix = 116444736000000000ull; // 1970
    const struct {
        const char* name;
        TraceClock clock;
        std::int64_t ticks; // shown as these seconds
        double seconds;
        std::int64_t from, to; // this many microseconds apart
        std::int64_t microseconds;
        std::int64_t traceUs; // at this Unix time
        std::uint64_t unixUs;
    } cases[] = {
        {"a start at the lowest ticks", {1, Min, Unix}, 0, 0x1p63, Min, Max, Max, Min, 0},
        {"a start at the highest ticks",
         {10000000, Max, Unix},
         Min,
         -0x1p64 / 1e7,
         Max,
         Min,
         -1844674407370955161,
         Max,
         Max},
        {"the fastest rate", {Max, 0, Unix}, Max, 1, Min, Max, 2000000, -1, 0},
        {"no rate", {0, 5, 0}, Max, 0, Min, Max, 0, Min, 0},
        {"a negative rate, the last file time", {-10000000, 0, ~0ull}, Min, 0, 0, Min, 0, Max, Max},
        {"a day of a 10 MHz counter",
         {10000000, 5, Unix + 20},
         5 + 864015000000,
         86401.5,
         5,
         5 + 864015000000,
         86401500000,
         1500000,
         1500002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.clock.Seconds(c.ticks), c.seconds);
        EXPECT_EQ(c.clock.Microseconds(c.from, c.to), c.microseconds);
        EXPECT_EQ(c.clock.UnixAt(c.traceUs), c.unixUs);
    }
    const struct {
        std::int64_t ticks, per, perTicks, scaled;
    } scaled[] = {
        {Min, 1000000, 10000000, Min / 10},
        {Min, 1000000, 1, Min},
        {Max, 1000000, 1, Max},
        {-7, 1000000, 3, -2333333},
        {Max, Max, Max, Max},
        {5, 1000000, 0, 0},
        {5, 0, 1, 0},
    };
    for (const auto& c : scaled)
        EXPECT_EQ(TraceClock::Scaled(c.ticks, c.per, c.perTicks), c.scaled)
            << c.ticks << " * " << c.per << " / " << c.perTicks;
}

} // namespace
