// The log's summary of real sessions through the device: one whose control
// unit makes it wait and leaves a request unanswered, and one killed and
// completed by the next process.

#include "Session.h"
#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Whether a line of the summary starts with head and holds each part.
bool HasLine(const std::vector<std::string>& summary, const std::string& head,
             const std::vector<std::string>& parts) {
    for (const std::string& line : summary) {
        bool all = line.compare(0, head.size(), head) == 0;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// The log's call lines: a time, a thread and a PassThru function.
std::vector<std::string> CallLines(const std::vector<std::string>& lines) {
    std::vector<std::string> calls;
    for (const std::string& line : lines)
        if (line.size() > 30 && line[4] != ' ' && line.find("  PassThru", 12) == 20)
            calls.push_back(line);
    return calls;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class SummaryTraceTest : public TraceTest {
protected:
    void TearDown() override {
        SetEnvironmentVariableA("J2534_LOOPBACK_PENDING", nullptr);
        SetEnvironmentVariableA("J2534_LOOPBACK_SILENT", nullptr);
        TraceTest::TearDown();
    }
};

unsigned long Exchange(const J2534Functions& api, unsigned long channel, const std::string& uds,
                       int reads) {
    PASSTHRU_MSG request = MakeMessage(ISO15765, std::string("\x00\x00\x07\xE0", 4) + uds);
    unsigned long count = 1;
    api.PassThruWriteMsgs(channel, &request, &count, 100);
    unsigned long received = 0;
    for (int i = 0; i < reads; ++i) {
        PASSTHRU_MSG answers[2];
        count = 2;
        if (api.PassThruReadMsgs(channel, answers, &count, 0) == STATUS_NOERROR)
            received += count;
        Sleep(20);
    }
    return received;
}

// The VIN read is answered responsePending first and for real on the next
// read; the routine is never answered.
TEST_F(SummaryTraceTest, SaysWhereTheControlUnitMadeItWaitAndWhatItLeftUnanswered) {
    SetEnvironmentVariableA("J2534_LOOPBACK_PENDING", "22");
    SetEnvironmentVariableA("J2534_LOOPBACK_SILENT", "31");
    {
        const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
        const J2534Functions& api = probe.Functions();
        unsigned long device = 0, iso = 0, filter = 0;
        ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
        ASSERT_EQ(api.PassThruConnect(device, ISO15765, 0, 500000, &iso), STATUS_NOERROR);
        PASSTHRU_MSG mask = MakeMessage(ISO15765, "\xFF\xFF\xFF\xFF");
        PASSTHRU_MSG response = MakeMessage(ISO15765, std::string("\x00\x00\x07\xE8", 4));
        PASSTHRU_MSG request = MakeMessage(ISO15765, std::string("\x00\x00\x07\xE0", 4));
        api.PassThruStartMsgFilter(iso, FLOW_CONTROL_FILTER, &mask, &response, &request, &filter);
        EXPECT_EQ(Exchange(api, iso, std::string("\x10\x03", 2), 1), 1u);
        EXPECT_EQ(Exchange(api, iso, "\x22\xF1\x90", 2), 2u);
        EXPECT_EQ(Exchange(api, iso, std::string("\x31\x01\xFF\x00", 4), 2), 0u);
        api.PassThruDisconnect(iso);
        api.PassThruClose(device);
    }
    const std::vector<std::string> summary =
        SummaryLines(Contents(OnlyTrace("probe_tests") + ".txt"));
    const std::string shown = Joined(summary);
    EXPECT_TRUE(HasLine(summary, "  ECU         7E0/7E8 on ch ", {" ISO15765 500000"})) << shown;
    EXPECT_TRUE(
        HasLine(summary, "    Requests    ",
                {"DiagnosticSessionControl x1", "ReadDataByIdentifier x1", "RoutineControl x1"}))
        << shown;
    EXPECT_TRUE(HasLine(summary, "    Positive    ",
                        {"DiagnosticSessionControl x1", "ReadDataByIdentifier x1"}))
        << shown;
    EXPECT_TRUE(HasLine(summary, "    Pending     responsePending (78) x1, longest wait ",
                        {" for ReadDataByIdentifier F190 at "}))
        << shown;
    EXPECT_TRUE(
        HasLine(summary, "    Unanswered  x1: RoutineControl startRoutine FF00 at ", {" s"}))
        << shown;
    EXPECT_TRUE(HasLine(summary, "    Negative    none", {})) << shown;
}

// A session killed before it closed the device: the next process completes
// its trace, summary and all.
TEST_F(SummaryTraceTest, AKilledSessionsTraceEndsWithItsSummaryOnceCompleted) {
    const std::string killed = RunClient(DeviceArgument() + " --killed", 3);
    ASSERT_NE(killed.find("killed: process"), std::string::npos) << killed;
    RunClient(DeviceArgument() + " --linger");
    std::string text;
    for (const std::string& txt : Files("*-j2534_client-*.txt"))
        if (Contents(txt).find("ended before it closed its devices") != std::string::npos)
            text = Contents(txt);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(Occurrences(text, "\nSummary\n"), 1u);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("ended before it closed its devices"), std::string::npos)
        << lines.back();
    const std::vector<std::string> summary = SummaryLines(text);
    const std::string shown = Joined(summary);
    // Every call, from the first, also those before the device was closed
    // and opened again.
    const std::vector<std::string> calls = CallLines(lines);
    ASSERT_GT(calls.size(), 2u);
    EXPECT_TRUE(HasLine(summary, "  Session     ",
                        {" " + std::to_string(calls.size()) + " calls, ",
                         " calls, " + calls.front().substr(0, 12).substr(4) + " to "}))
        << shown << calls.front();
    EXPECT_TRUE(HasLine(summary, "  ECU         7E0/7E8 on ch ", {})) << shown;
    EXPECT_TRUE(HasLine(summary, "    Requests    ", {"ReadDataByIdentifier x2"})) << shown;
    EXPECT_TRUE(
        HasLine(summary, "    Negative    ", {"ReadDataByIdentifier requestOutOfRange (31) x1"}))
        << shown;
    EXPECT_TRUE(HasLine(summary, "  Failed      ", {})) << shown;
}

} // namespace
