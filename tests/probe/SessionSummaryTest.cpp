// The log's summary, from journal records made by hand: what a session
// through one control unit leaves, and what a damaged carry may not bring.

#include "probe/render/core/SessionSummary.h"

#include "JournalRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

const TraceClock Clock = {1000000, 0, 116444736000000000ull};

// A call of the session's one thread, from start to end.
Record Call(J2534Function function, std::int64_t start, std::int64_t end, long result = 0) {
    Record call(function, 0, start, result);
    call.Ended(end);
    return call;
}

Record Write(std::int64_t at, std::uint32_t id, const std::string& bytes) {
    Record write = Call(J2534Function::PassThruWriteMsgs, at, at + 10);
    write.Arg(0, 12).Arg(1, 1).Arg(2, 100).Arg(3, 1).Message(ItemRole::Sent, id, bytes);
    return write;
}

Record Read(std::int64_t at, std::uint32_t id, const std::string& bytes) {
    Record read = Call(J2534Function::PassThruReadMsgs, at, at + 10);
    read.Arg(0, 12).Arg(1, 1).Arg(2, 0).Arg(3, 1).Message(ItemRole::Received, id, bytes);
    return read;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.size() - 1));
    return lines;
}

// A session on one ECU: a VIN read answered after two responsePending
// answers, a refused identifier, a routine never answered (the next request
// came first) and a reset never answered at all, a tester present that
// wants no answer; a failed read, an exception and a hang inside the adapter.
std::vector<Record> Session() {
    std::vector<Record> calls;
    Record connect = Call(J2534Function::PassThruConnect, 0, 100);
    connect.Arg(0, 1).Arg(1, ISO15765).Arg(2, 0).Arg(3, 500000).Arg(4, 12);
    calls.push_back(connect);
    calls.push_back(Write(1000, 0x7E0, "\x22\xF1\x90"));
    calls.push_back(Read(2000, 0x7E8, std::string("\x7F\x22\x78", 3)));
    calls.push_back(Read(300000, 0x7E8, std::string("\x7F\x22\x78", 3)));
    calls.push_back(Read(1201000, 0x7E8, "\x62\xF1\x90WVW"));
    calls.push_back(Write(1300000, 0x7E0, "\x22\x12\x34"));
    calls.push_back(Read(1300500, 0x7E8, std::string("\x7F\x22\x31", 3)));
    calls.push_back(Write(1400000, 0x7E0, std::string("\x31\x01\xFF\x00", 4)));
    calls.push_back(Write(1500000, 0x7E0, std::string("\x3E\x80", 2)));
    calls.push_back(Write(1600000, 0x7E0, std::string("\x11\x01", 2)));
    Record failed = Call(J2534Function::PassThruReadMsgs, 1700000, 1700010, ERR_TIMEOUT);
    failed.Arg(0, 12).Arg(1, 1).Arg(2, 50).Arg(3, 0);
    calls.push_back(failed);
    Record fault = Call(J2534Function::Count, 1800000, 1800000);
    calls.push_back(fault);
    Record disconnect = Call(J2534Function::PassThruDisconnect, 2000000, 2000010);
    disconnect.Arg(0, 12);
    calls.push_back(disconnect);
    return calls;
}

std::vector<std::string> Rendered(SessionSummary& summary, std::vector<Record> calls) {
    for (Record& call : calls)
        summary.Render(call.Bytes());
    RecordHeader trouble = {};
    trouble.kind = TraceFaultKind;
    trouble.endTicks = 1800000;
    trouble.args[0] = static_cast<std::uint32_t>(J2534Function::PassThruReadMsgs);
    summary.Render(trouble);
    trouble.kind = TraceHangKind;
    trouble.startTicks = 1900000;
    trouble.args[0] = static_cast<std::uint32_t>(J2534Function::PassThruWriteMsgs);
    summary.Render(trouble);
    summary.NotRecorded(3);
    return Lines(summary.Text());
}

const std::vector<std::string> Expected = {
    "",
    "Summary",
    "  Session     2.0 s, 12 calls, 0.000000 to 2.000010 s",
    "  Channel     ch 12 ISO15765 500000: TX 5, RX 4, open 0.000100 to 2.000010 s (2.0 s)",
    "  ECU         7E0/7E8 on ch 12 ISO15765 500000",
    "    Requests    ReadDataByIdentifier x2, RoutineControl x1, TesterPresent x1, ECUReset x1",
    "    Positive    ReadDataByIdentifier x1",
    "    Negative    ReadDataByIdentifier requestOutOfRange (31) x1",
    "    Pending     responsePending (78) x2, longest wait 1.2 s for ReadDataByIdentifier F190 "
    "at 0.001010 s",
    "    Slowest     1.2 s for ReadDataByIdentifier F190 at 0.001010 s",
    "    Unanswered  x2: RoutineControl startRoutine FF00 at 1.400010 s, ECUReset hardReset at "
    "1.600010 s",
    "  Failed      PassThruReadMsgs ERR_TIMEOUT (0x09) x1, first at 1.700000 s",
    "  Exceptions  x1, first in PassThruReadMsgs at 1.800000 s",
    "  Hangs       x1, first in PassThruWriteMsgs at 1.900000 s",
    "  Unrecorded  3 calls",
};

TEST(SessionSummary, SaysWhatEachControlUnitWasAskedAndAnswered) {
    SessionSummary summary(Clock);
    EXPECT_EQ(Rendered(summary, Session()), Expected);
}

TEST(SessionSummary, ResumesFromItsCarryAsIfNeverInterrupted) {
    std::vector<Record> calls = Session();
    SessionSummary first(Clock);
    for (std::size_t i = 0; i < 4; ++i)
        first.Render(calls[i].Bytes());
    SessionSummary resumed(Clock);
    resumed.Resume(first.Carried());
    calls.erase(calls.begin(), calls.begin() + 4);
    EXPECT_EQ(Rendered(resumed, calls), Expected);
}

TEST(SessionSummary, ACarryWithCountsPastItsTablesIsNotTaken) {
    std::vector<Record> calls = Session();
    SessionSummary counted(Clock);
    for (Record& call : calls)
        counted.Render(call.Bytes());
    const struct {
        const char* name;
        void (*damage)(CarriedSummary&);
    } cases[] = {
        {"units", [](CarriedSummary& s) { s.unitCount = SummaryUnits + 1; }},
        {"channels", [](CarriedSummary& s) { s.channelCount = 0xFFFFFFFF; }},
        {"failures", [](CarriedSummary& s) { s.failureCount = SummaryFailures + 1; }},
        {"services", [](CarriedSummary& s) { s.units[0].serviceCount = SummaryServices + 1; }},
        {"negatives", [](CarriedSummary& s) { s.units[0].negativeCount = 0x80000000; }},
        {"request bytes", [](CarriedSummary& s) { s.units[0].slowest.size = 7; }},
    };
    for (const auto& c : cases) {
        CarriedSummary damaged = counted.Carried();
        EXPECT_TRUE(SoundSummary(damaged));
        c.damage(damaged);
        EXPECT_FALSE(SoundSummary(damaged)) << c.name;
        SessionSummary resumed(Clock);
        resumed.Resume(damaged);
        EXPECT_EQ(resumed.Text(), "") << c.name;
    }
}

} // namespace
