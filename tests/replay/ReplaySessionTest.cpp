// Record, then replay: the application-like client's scripted sessions run
// through BUSPEEK_PROBE against the loopback adapter, then without it
// against BUSPEEK_PROBE Replay answering from the trace, and give the same
// transcript call for call; again in a second process, with BUSPEEK_PROBE
// tracing the replay, and from the trace of that replay.

#include "TraceFixture.h"
#include "replay/ReplaySettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string ReplayName = "ORVELD Software - BUSPEEK_PROBE Replay";

void SetTiming(DWORD asRecorded) {
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE", L"ReplayTiming",
                    REG_DWORD, &asRecorded, sizeof asRecorded);
}

std::wstring WidePath(const std::string& path) {
    std::wstring wide(path.size(), L'\0');
    for (std::size_t i = 0; i < path.size(); ++i)
        wide[i] = static_cast<unsigned char>(path[i]);
    return wide;
}

// The transcript without the line that names the process.
std::string WithoutKill(const std::string& transcript) {
    const std::size_t killed = transcript.find("killed: process");
    return killed == std::string::npos ? transcript : transcript.substr(0, killed);
}

class ReplaySessionTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        ClearTraces();
        SetTiming(0);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVELD\\BUSPEEK_PROBE");
        TraceTest::TearDown();
    }
    static std::string ReplayPath() { return FullPath(TestsDir() + "..\\bin\\PXM61907Replay.dll"); }
    static std::string ReplayArgument() { return LibraryArguments(ReplayPath()); }
    // Chooses the newest trace of the client for replay; its name.
    static std::string ChooseNewestTrace() {
        std::vector<std::string> traces = Files("*-j2534_client-*.txt");
        std::sort(traces.begin(), traces.end());
        EXPECT_FALSE(traces.empty());
        if (traces.empty())
            return {};
        EXPECT_TRUE(WriteReplayTrace(WidePath(TracesDir() + traces.back())));
        return traces.back();
    }
    // BUSPEEK_PROBE traces the replay device instead of the loopback adapter.
    void TraceTheReplay() const {
        InstallAdapter(ReplayName, ReplayPath());
        ChooseAdapter(testreg::Sz(ReplayName));
    }
};

struct Session {
    const char* name;
    const char* flag;   // the client's, "" for its whole session
    unsigned long exit; // the client's exit code
};

class ReplayedSession : public ReplaySessionTest, public ::testing::WithParamInterface<Session> {};

TEST_P(ReplayedSession, GivesTheRecordedTranscriptCallForCall) {
    const Session& session = GetParam();
    const std::string flag = *session.flag ? std::string(" ") + session.flag : "";
    const std::string recorded = WithoutKill(RunClient(DeviceArgument() + flag, session.exit));
    if (session.exit != 0)
        RunClient(DeviceArgument() + " --linger"); // completes the killed one's trace
    ASSERT_NE(recorded.find("-> 0x00"), std::string::npos) << recorded;
    ChooseNewestTrace();
    if (session.exit != 0) {
        // The lingering run's trace is the newest: the killed one's is the other.
        std::vector<std::string> traces = Files("*-j2534_client-*.txt");
        std::sort(traces.begin(), traces.end());
        ASSERT_EQ(traces.size(), 2u);
        ASSERT_TRUE(WriteReplayTrace(WidePath(TracesDir() + traces.front())));
    }
    EXPECT_EQ(WithoutKill(RunClient(ReplayArgument() + flag, session.exit)), recorded);
    // A second process starts the conversation afresh.
    EXPECT_EQ(WithoutKill(RunClient(ReplayArgument() + flag, session.exit)), recorded);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ReplayedSession,
                         ::testing::Values(Session{"Whole", "", 0},
                                           Session{"PinSwitched", "--pin-switched", 0},
                                           Session{"KilledAndCompleted", "--killed", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplaySessionTest, BuspeekProbeTracesTheReplayAndItsTraceReplaysToo) {
    const std::string recorded = RunClient(DeviceArgument());
    ChooseNewestTrace();
    TraceTheReplay();
    EXPECT_EQ(RunClient(DeviceArgument()), recorded);
    // The trace of the replay is a recording like any other.
    ChooseNewestTrace();
    EXPECT_EQ(RunClient(ReplayArgument()), recorded);
}

} // namespace
