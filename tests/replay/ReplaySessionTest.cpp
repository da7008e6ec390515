// Record, then replay: the application-like client's scripted sessions run
// through BUSPEEK_PROBE against the loopback adapter, then without it
// against BUSPEEK_PROBE Replay answering from the trace, and give the same
// transcript call for call; again in a second process, with BUSPEEK_PROBE
// tracing the replay, and from the trace of that replay.

#include "Session.h"
#include "TraceFixture.h"
#include "replay/RecordingFile.h"
#include "replay/ReplaySettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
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
    // Chooses for replay the one trace of a program that is not among those
    // before; its name. Names order by second, then by process ID, so within
    // one second the newest trace need not sort last.
    static std::string ChooseNewTrace(const std::vector<std::string>& before,
                                      const std::string& program = "j2534_client") {
        std::vector<std::string> added;
        for (const std::string& name : Files("*-" + program + "-*.txt"))
            if (std::find(before.begin(), before.end(), name) == before.end())
                added.push_back(name);
        EXPECT_EQ(added.size(), 1u);
        if (added.size() != 1)
            return {};
        EXPECT_TRUE(WriteReplayTrace(WidePath(TracesDir() + added.front())));
        return added.front();
    }
    // Chooses the trace of the process a killed run's transcript names.
    static void ChooseKilledTrace(const std::string& transcript) {
        const std::string trace = KilledClientTrace(transcript);
        ASSERT_FALSE(trace.empty());
        ASSERT_TRUE(WriteReplayTrace(WidePath(TracesDir() + trace + ".txt")));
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
    bool host = false;  // the adapter in a process of its own while recording
};

class ReplayedSession : public ReplaySessionTest, public ::testing::WithParamInterface<Session> {};

TEST_P(ReplayedSession, GivesTheRecordedTranscriptCallForCall) {
    const Session& session = GetParam();
    const std::string flag = *session.flag ? std::string(" ") + session.flag : "";
    testreg::SetValue(OwnKey, "AdapterProcess", testreg::Dword(session.host ? 1 : 0));
    const std::string transcript = RunClient(DeviceArgument() + flag, session.exit);
    const std::string recorded = WithoutKill(transcript);
    ASSERT_NE(recorded.find("-> 0x00"), std::string::npos) << recorded;
    if (session.exit != 0) {
        RunClient(DeviceArgument() + " --linger"); // completes the killed one's trace
        ChooseKilledTrace(transcript);
    } else {
        ChooseNewTrace({});
    }
    EXPECT_EQ(WithoutKill(RunClient(ReplayArgument() + flag, session.exit)), recorded);
    // A second process starts the conversation afresh.
    EXPECT_EQ(WithoutKill(RunClient(ReplayArgument() + flag, session.exit)), recorded);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ReplayedSession,
                         ::testing::Values(Session{"Whole", "", 0},
                                           Session{"PinSwitched", "--pin-switched", 0},
                                           Session{"KilledAndCompleted", "--killed", 3},
                                           Session{"ThroughTheHost", "", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplaySessionTest, BuspeekProbeTracesTheReplayAndItsTraceReplaysToo) {
    const std::string recorded = RunClient(DeviceArgument());
    const std::string first = ChooseNewTrace({});
    TraceTheReplay();
    EXPECT_EQ(RunClient(DeviceArgument()), recorded);
    // The trace of the replay is a recording like any other.
    ChooseNewTrace({first});
    EXPECT_EQ(RunClient(ReplayArgument()), recorded);
}

struct Unusable {
    const char* name;
    const char* contents; // nullptr: no such file
    const char* why;
};

class UnusableRecording : public ReplaySessionTest,
                          public ::testing::WithParamInterface<Unusable> {};

// Open fails, and GetLastError says why, naming the file by its name.
TEST_P(UnusableRecording, FailsTheOpenAndSaysWhy) {
    const std::string name = std::string("recording-") + GetParam().name + ".txt";
    const std::string path = TracesDir() + name;
    if (GetParam().contents) {
        CreateDirectoryA(ProductFolder().c_str(), nullptr);
        CreateDirectoryA(TracesDir().c_str(), nullptr);
        std::ofstream(path, std::ios::binary) << GetParam().contents;
    }
    ASSERT_TRUE(WriteReplayTrace(WidePath(path)));
    const DeviceLibrary replay = DeviceLibrary::FromPath(ReplayPath());
    unsigned long device = 0;
    EXPECT_EQ(replay.Functions().PassThruOpen(nullptr, &device), ERR_FAILED);
    EXPECT_EQ(LastError(replay.Functions()), name + " " + GetParam().why);
    DeleteFileA(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableRecording,
    ::testing::Values(
        Unusable{"Missing", nullptr, "was not found"}, Unusable{"Empty", "", "is empty"},
        Unusable{"Foreign", "Some notes\r\nof another program\r\n", "is not a BUSPEEK_PROBE trace"},
        Unusable{"WithoutCalls", "BUSPEEK_PROBE trace\r\n\r\n     seconds  thread  call\r\n",
                 "holds no call to replay"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Reader {
    const J2534Functions* api;
    unsigned long channel;
    unsigned long read;
};

DWORD WINAPI ReadOne(void* parameter) {
    auto* reader = static_cast<Reader*>(parameter);
    PASSTHRU_MSG msg;
    unsigned long count = 1;
    if (reader->api->PassThruReadMsgs(reader->channel, &msg, &count, 60000) == STATUS_NOERROR)
        reader->read = count;
    return 0;
}

// Hundreds of threads wait in reads with a timeout while another writes
// requests: every answer reaches one of them, and every one returns.
TEST_F(ReplaySessionTest, EveryWaitingReaderAmongHundredsGetsAnAnswerAsItComes) {
    ASSERT_TRUE(WriteReplayTrace(WidePath(PXM_REPLAY_FIXTURES "session.txt")));
    const DeviceLibrary replay = DeviceLibrary::FromPath(ReplayPath());
    const J2534Functions& api = replay.Functions();
    unsigned long device = 0, channel = 0, filter = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    ASSERT_EQ(api.PassThruConnect(device, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
    PASSTHRU_MSG mask = MakeMessage(ISO15765, "\xFF\xFF\xFF\xFF");
    PASSTHRU_MSG pattern = MakeMessage(ISO15765, std::string("\x00\x00\x07\xE8", 4));
    PASSTHRU_MSG flow =
        MakeMessage(ISO15765, std::string("\x00\x00\x07\xE0", 4), ISO15765_FRAME_PAD);
    ASSERT_EQ(
        api.PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
        STATUS_NOERROR);
    constexpr int Readers = 200;
    std::vector<Reader> readers(Readers, Reader{&api, channel, 0});
    std::vector<HANDLE> threads;
    for (Reader& reader : readers)
        threads.push_back(CreateThread(nullptr, 64 * 1024, ReadOne, &reader, 0, nullptr));
    Sleep(300);
    // The first tester present was refused as recorded; every later one is answered.
    PASSTHRU_MSG present =
        MakeMessage(ISO15765, std::string("\x00\x00\x07\xE0\x3E\x00", 6), ISO15765_FRAME_PAD);
    for (int i = 0; i <= Readers; ++i) {
        unsigned long count = 1;
        api.PassThruWriteMsgs(channel, &present, &count, 100);
    }
    unsigned long read = 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        // Well before the reads' own timeout: an answer wakes its reader.
        EXPECT_EQ(WaitForSingleObject(threads[i], 10000), WAIT_OBJECT_0);
        CloseHandle(threads[i]);
        read += readers[i].read;
    }
    EXPECT_EQ(read, static_cast<unsigned long>(Readers));
    api.PassThruClose(device);
}

// A recording of about 30 MB: the fixture's calls again and again.
std::string WriteLongRecording() {
    std::ifstream fixture(PXM_REPLAY_FIXTURES "session.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(fixture)), {});
    const std::size_t calls = text.find('\n', text.find("     seconds  thread  ")) + 1;
    const std::size_t summary = text.find("\r\nSummary\r\n");
    const std::string path = TraceTest::TracesDir() + "recording-long.txt";
    std::ofstream out(path, std::ios::binary);
    out << text.substr(0, calls);
    for (std::size_t written = 0; written < (30u << 20); written += summary - calls)
        out << text.substr(calls, summary - calls);
    return path;
}

struct Caller {
    const J2534Functions* api;
    std::atomic<bool> opening{false}, done{false};
    std::atomic<long> callsWhileOpening{0};
};

DWORD WINAPI CallUntilDone(void* parameter) {
    auto* caller = static_cast<Caller*>(parameter);
    while (!caller->done) {
        unsigned long volts = 0;
        caller->api->PassThruIoctl(1, READ_VBATT, nullptr, &volts);
        if (caller->opening)
            ++caller->callsWhileOpening;
    }
    return 0;
}

// An open that indexes a new, long recording keeps no other thread of the
// application waiting: their calls go on meanwhile.
TEST_F(ReplaySessionTest, AnotherThreadsCallsGoOnWhileAnOpenReadsANewRecording) {
    ASSERT_TRUE(WriteReplayTrace(WidePath(PXM_REPLAY_FIXTURES "session.txt")));
    const DeviceLibrary replay = DeviceLibrary::FromPath(ReplayPath());
    const J2534Functions& api = replay.Functions();
    unsigned long device = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    CreateDirectoryA(ProductFolder().c_str(), nullptr);
    CreateDirectoryA(TracesDir().c_str(), nullptr);
    const std::string path = WriteLongRecording();
    ASSERT_TRUE(WriteReplayTrace(WidePath(path)));
    Caller caller{&api};
    const HANDLE thread = CreateThread(nullptr, 0, CallUntilDone, &caller, 0, nullptr);
    caller.opening = true;
    api.PassThruOpen(nullptr, &device);
    caller.opening = false;
    caller.done = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_GT(caller.callsWhileOpening, 100);
    DeleteFileA(path.c_str());
}

// The demo session in this process, and how long it took.
double SessionSeconds(const DeviceLibrary& device, std::string& transcript) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    transcript = RunDemoSession(device.Functions());
    QueryPerformanceCounter(&end);
    return static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
}

// What the recorded calls took in all, by the recording's own reading.
double RecordedSeconds(const std::string& trace) {
    std::string why;
    const auto file = RecordingFile::Open(WidePath(trace), why);
    EXPECT_TRUE(file) << why;
    if (!file)
        return 0;
    TraceReader reader(*file);
    std::int64_t us = 0;
    for (RecordedCall call; reader.Next(call);)
        us += call.durationUs;
    return us / 1e6;
}

// A session recorded at 4 ms per adapter call, its reads too, takes at
// least about that long replayed as recorded, and well under it as fast as possible, the
// timing read again at each open of the library loaded once. Only the
// bounds a loaded machine can't move are checked: the pace itself is a
// figure of the benchmarks.
TEST_F(ReplaySessionTest, ASessionReplaysAtItsRecordedPaceOrAsFastAsPossible) {
    SetEnvironmentVariableA("J2534_LOOPBACK_LATENCY_US", "4000");
    std::string recorded, replayed;
    SessionSeconds(DeviceLibrary::FromPath(ProbePath()), recorded);
    SetEnvironmentVariableA("J2534_LOOPBACK_LATENCY_US", nullptr);
    const std::string trace = ChooseNewTrace({}, "replay_tests");
    const double pace = RecordedSeconds(TracesDir() + trace);
    ASSERT_GT(pace, 0.08) << "the recording holds its calls' times";
    const DeviceLibrary replay = DeviceLibrary::FromPath(ReplayPath());
    SetTiming(1);
    const double asRecorded = SessionSeconds(replay, replayed);
    EXPECT_EQ(replayed, recorded);
    EXPECT_GT(asRecorded, pace * 9 / 10);
    SetTiming(0);
    const double fast = SessionSeconds(replay, replayed);
    EXPECT_EQ(replayed, recorded);
    EXPECT_LT(fast, pace / 2);
}

} // namespace
