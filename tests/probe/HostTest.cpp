// The adapter in a process of its own (AdapterProcess=1): the application
// gets what it gets from the adapter in-process, and goes on when the
// adapter's process ends under it.

#include "TraceFixture.h"
#include "support/J2534Client.h"
#include "support/RunProgram.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The hosts whose parent is the given process.
std::vector<DWORD> HostsOf(DWORD parent) {
    std::vector<DWORD> hosts;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == parent &&
            lstrcmpiA(entry.szExeFile, "PXM61907Host.exe") == 0)
            hosts.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return hosts;
}

// The threads a process has now.
std::size_t ThreadsOf(DWORD process) {
    std::size_t threads = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        threads += entry.th32OwnerProcessID == process;
    CloseHandle(snapshot);
    return threads;
}

// The log's line for the host's end follows the line of the call that met
// it (and that call's messages), in time order.
void ExpectEndNotedAfter(const std::string& log, const std::string& call) {
    const std::vector<std::string> lines = TraceTest::Lines(log);
    auto met = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(call) != std::string::npos &&
               line.find("ERR_DEVICE_NOT_CONNECTED") != std::string::npos;
    });
    ASSERT_NE(met, lines.end()) << log;
    auto next = met + 1;
    while (next != lines.end() && next->compare(0, 12, std::string(12, ' ')) == 0)
        ++next;
    ASSERT_NE(next, lines.end()) << log;
    EXPECT_NE(next->find("------  The adapter's process ended"), std::string::npos) << log;
    EXPECT_LE(std::stod(*met), std::stod(*next)) << log;
}

class HostTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        testreg::SetValue(OwnKey, "AdapterProcess", testreg::Dword(1));
    }

    struct Session {
        DeviceLibrary library = DeviceLibrary::ForDevice(OwnKeyName);
        const J2534Functions& api = library.Functions();
        unsigned long device = 0;
        unsigned long channel = 0;

        long Open() { return api.PassThruOpen(nullptr, &device); }
        long Connect() { return api.PassThruConnect(device, CAN, 0, 500000, &channel); }
        long Read(unsigned long timeout = 0) {
            PASSTHRU_MSG msg = {};
            unsigned long count = 1;
            return api.PassThruReadMsgs(channel, &msg, &count, timeout);
        }
        long Write() {
            PASSTHRU_MSG msg = {};
            msg.ProtocolID = CAN;
            msg.DataSize = 6;
            unsigned long count = 1;
            return api.PassThruWriteMsgs(channel, &msg, &count, 0);
        }
    };
};

TEST_F(HostTest, SessionThroughTheHostIsTheSessionWithTheAdapter) {
    const std::string direct = RunClient(LoopbackArgument());
    ASSERT_NE(direct.find("Ioctl 0x7777 -> 0x0F"), std::string::npos) << direct;
    EXPECT_EQ(RunClient(DeviceArgument()), direct);
    EXPECT_EQ(RunClient(DeviceArgument() + " --pin-switched"),
              RunClient(LoopbackArgument() + " --pin-switched"));
}

// A trace's calls and messages without what differs from run to run: the
// moments, the threads, the durations, and the vendor ioctl's answer.
std::vector<std::string> Calls(const std::string& log) {
    std::vector<std::string> calls;
    bool body = false;
    for (const std::string& line : TraceTest::Lines(log)) {
        if (!body) {
            body = line.find("call(arguments) -> result") != std::string::npos;
            continue;
        }
        std::string call = std::regex_replace(line, std::regex(R"(^ +[0-9.]+ +\d+  )"), "");
        call = std::regex_replace(call, std::regex(R"( \[\d+ us\]$)"), "");
        call = std::regex_replace(call, std::regex(R"(\d+\.\d{6})"), "T");
        // Only once a moment or a duration can't hold the digits by chance.
        if (call.find("7777") == std::string::npos)
            calls.push_back(call);
    }
    return calls;
}

// The library records the session the same way wherever the adapter runs.
TEST_F(HostTest, TheTraceIsTheInProcessOneApartFromWhereTheAdapterRan) {
    testreg::SetValue(OwnKey, "AdapterProcess", testreg::Dword(0));
    RunClient(DeviceArgument());
    testreg::SetValue(OwnKey, "AdapterProcess", testreg::Dword(1));
    RunClient(DeviceArgument());
    std::string inProcess, hosted;
    for (const std::string& name : Files("*.txt"))
        (Contents(name).find("(in a process of its own") == std::string::npos ? inProcess
                                                                              : hosted) =
            Contents(name);
    ASSERT_FALSE(inProcess.empty());
    ASSERT_FALSE(hosted.empty());
    const std::vector<std::string> calls = Calls(inProcess);
    const std::vector<std::string> through = Calls(hosted);
    EXPECT_GT(calls.size(), 30u);
    EXPECT_EQ(through.size(), calls.size());
    for (std::size_t i = 0; i < std::min(calls.size(), through.size()); ++i)
        ASSERT_EQ(through[i], calls[i]) << "line " << i;
}

TEST_F(HostTest, TheTraceSaysWhereTheAdapterRan) {
    RunClient(DeviceArgument());
    const std::vector<std::string> traces = Files("*.txt");
    ASSERT_EQ(traces.size(), 1u);
    const std::string log = Contents(traces[0]);
    const std::string where = sizeof(void*) == 8
                                  ? "J2534Loopback.dll (in a process of its own, 64-bit)"
                                  : "J2534Loopback.dll (in a process of its own, 32-bit)";
    EXPECT_NE(log.find("Adapter  " + LoopbackName + "  " + TestsDir()), std::string::npos) << log;
    EXPECT_NE(log.find(where), std::string::npos) << log;
    EXPECT_NE(log.find("PassThruReadMsgs(ChannelID="), std::string::npos) << log;
}

TEST_F(HostTest, AnAdapterThatCrashesItsProcessFailsTheCallsUntilTheNextOpen) {
    Session session;
    SetEnvironmentVariableA("J2534_LOOPBACK_FAULT", "PassThruReadMsgs");
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    SetEnvironmentVariableA("J2534_LOOPBACK_FAULT", nullptr);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    EXPECT_EQ(session.Read(), ERR_DEVICE_NOT_CONNECTED);
    const std::string crash = LastError(session.api);
    // What happened, the code and where, within the application's buffer.
    EXPECT_TRUE(std::regex_match(
        crash, std::regex(R"(BUSPEEK_PROBE: (the )?adapter's process ended: )"
                          R"(.*\(?0xC0000005\)? at J2534Loopback\.dll\+0x[0-9A-F]+)")))
        << crash;
    EXPECT_EQ(session.Write(), ERR_DEVICE_NOT_CONNECTED);
    session.api.PassThruClose(session.device);
    // A new host, which loads the adapter without the fault.
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    EXPECT_EQ(session.Write(), STATUS_NOERROR);
    EXPECT_EQ(session.api.PassThruClose(session.device), STATUS_NOERROR);
    const std::string log = Contents(Files("*.txt").at(0));
    EXPECT_NE(log.find("------  The adapter's process ended in a call: access violation"),
              std::string::npos)
        << log;
    ExpectEndNotedAfter(log, "PassThruReadMsgs(");
}

TEST_F(HostTest, AHostKilledMidSessionFailsTheCallsWithOurText) {
    Session session;
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    const std::vector<DWORD> hosts = HostsOf(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    const HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, hosts[0]);
    TerminateProcess(host, 7);
    WaitForSingleObject(host, 5000);
    CloseHandle(host);
    EXPECT_EQ(session.Write(), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError(session.api), "BUSPEEK_PROBE: the adapter's process ended (exit code 7)");
    session.api.PassThruClose(session.device);
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    EXPECT_EQ(session.Write(), STATUS_NOERROR);
    EXPECT_EQ(session.api.PassThruClose(session.device), STATUS_NOERROR);
    ExpectEndNotedAfter(Contents(Files("*.txt").at(0)), "PassThruWriteMsgs(");
}

// Frames larger than any before on the lane: its memory grows with them.
TEST_F(HostTest, ALargeBatchCrossesWhole) {
    Session session;
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    SCONFIG loopback[] = {{LOOPBACK, 1}};
    SCONFIG_LIST list = {1, loopback};
    ASSERT_EQ(session.api.PassThruIoctl(session.channel, SET_CONFIG, &list, nullptr),
              STATUS_NOERROR);
    PASSTHRU_MSG any = {};
    any.ProtocolID = CAN;
    any.DataSize = 4;
    unsigned long filter = 0;
    ASSERT_EQ(session.api.PassThruStartMsgFilter(session.channel, PASS_FILTER, &any, &any, nullptr,
                                                 &filter),
              STATUS_NOERROR);
    std::vector<PASSTHRU_MSG> batch(500);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].ProtocolID = CAN;
        batch[i].DataSize = 12;
        const unsigned char data[12] = {0, 0, 1, 0x23, static_cast<unsigned char>(i), 2, 3, 4};
        std::memcpy(batch[i].Data, data, sizeof data);
    }
    unsigned long count = static_cast<unsigned long>(batch.size());
    ASSERT_EQ(session.api.PassThruWriteMsgs(session.channel, batch.data(), &count, 0),
              STATUS_NOERROR);
    EXPECT_EQ(count, batch.size());
    std::vector<PASSTHRU_MSG> echoes(batch.size());
    count = static_cast<unsigned long>(echoes.size());
    ASSERT_EQ(session.api.PassThruReadMsgs(session.channel, echoes.data(), &count, 0),
              STATUS_NOERROR);
    ASSERT_EQ(count, echoes.size());
    for (std::size_t i = 0; i < echoes.size(); ++i)
        EXPECT_EQ(echoes[i].Data[4], static_cast<unsigned char>(i)) << i;
}

TEST_F(HostTest, AReadWaitingInTheAdapterDoesNotDelayAWriteOnAnotherThread) {
    Session session;
    SetEnvironmentVariableA("J2534_LOOPBACK_HANG", "PassThruReadMsgs");
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    SetEnvironmentVariableA("J2534_LOOPBACK_HANG", nullptr);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    std::thread reader([&session] { session.Read(60000); });
    reader.detach(); // it never returns: the adapter hangs in it
    Sleep(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Write(), STATUS_NOERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// However the application ends, its host ends with it: killed while the
// adapter's close hangs, or ending by itself while the adapter's unload
// would wait for good.
TEST_F(HostTest, TheHostEndsWithItsApplication) {
    const struct {
        const char* how;
        const char* setting;
        const char* value;
        bool killed;
        DWORD waitMs;
    } cases[] = {
        {"killed", "J2534_LOOPBACK_HANG", "PassThruClose", true, 1000},
        {"ended by itself", "J2534_LOOPBACK_UNLOAD_WAITS", "1", false, 2000},
    };
    for (const auto& c : cases) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        std::string command = "\"" + ClientPath() + "\" " + DeviceArgument() + " --linger";
        SetEnvironmentVariableA(c.setting, c.value);
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        SetEnvironmentVariableA(c.setting, nullptr);
        std::vector<DWORD> hosts;
        for (int i = 0; i < 100 && hosts.empty(); ++i, Sleep(100))
            hosts = HostsOf(process.dwProcessId);
        ASSERT_EQ(hosts.size(), 1u) << c.how;
        const HANDLE host = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, hosts[0]);
        if (c.killed)
            TerminateProcess(process.hProcess, 9);
        WaitForSingleObject(process.hProcess, 30000);
        const bool ended = WaitForSingleObject(host, c.waitMs) == WAIT_OBJECT_0;
        if (!ended)
            TerminateProcess(host, 1);
        EXPECT_TRUE(ended) << c.how << ": the host outlived its application";
        CloseHandle(host);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// BUSPEEK_PROBE's 64-bit library in an installation's x64 folder, beside the
// shipped 32-bit host; the 32-bit loopback adapter. Empty where a 64-bit
// application's test can't run.
struct Bridge {
    std::string library;  // x64\PXM61907.dll
    std::string loopback; // the 32-bit adapter
    std::string win32;    // the 32-bit tree
    std::string skipped;  // why not, if so
};

Bridge MakeBridge() {
    Bridge bridge;
    if (sizeof(void*) == 4) {
        bridge.skipped = "a 64-bit application's test";
        return bridge;
    }
    bridge.win32 = FullPath(ProbeTest::TestsDir() + "..\\..\\win32-tests\\");
    if (!HostRunsHere(bridge.win32 + "bin\\PXM61907Host.exe")) {
        bridge.skipped = "this machine runs no 32-bit code";
        return bridge;
    }
    const std::string layout = ProbeTest::TestsDir() + "layout\\";
    CreateDirectoryA(layout.c_str(), nullptr);
    CreateDirectoryA((layout + "x64").c_str(), nullptr);
    for (const auto& [from, to] :
         {std::pair{bridge.win32 + "bin\\PXM61907Host.exe", layout + "PXM61907Host.exe"},
          std::pair{ProbeTest::ProbePath(), layout + "x64\\PXM61907.dll"},
          std::pair{ProbeTest::TestsDir() + "..\\bin\\PXM61907Host.exe",
                    layout + "x64\\PXM61907Host.exe"}})
        if (!CopyFileA(from.c_str(), to.c_str(), FALSE))
            bridge.skipped = "can't copy " + from;
    bridge.library = layout + "x64\\PXM61907.dll";
    bridge.loopback = bridge.win32 + "tests\\J2534Loopback.dll";
    return bridge;
}

// A 64-bit application, BUSPEEK_PROBE's 64-bit library in the installation's
// x64 folder, an adapter registered 32-bit only: the adapter runs in the
// 32-bit host, and the session is the one a 32-bit application has with it.
TEST_F(ProbeTest, A64BitApplicationUsesA32BitAdapterThroughThe32BitHost) {
    const Bridge bridge = MakeBridge();
    if (!bridge.skipped.empty())
        GTEST_SKIP() << bridge.skipped;
    InstallAndChoose("ORVELD Test - LOOPBACK 32", bridge.loopback);
    unsigned long exitCode = 1;
    const std::string direct = RunProgram("\"" + bridge.win32 + "tests\\j2534_client.exe\" " +
                                              LibraryArguments(bridge.loopback),
                                          exitCode);
    ASSERT_EQ(exitCode, 0u) << direct;
    EXPECT_EQ(RunClient(LibraryArguments(bridge.library)), direct);
}

// Replies a host must never send, from a host that sends them: the call
// fails with our text, the application's memory past what it asked for is
// untouched, the host is ended, and the next PassThruOpen starts afresh.
TEST_F(HostTest, AHostileReplyIsRefusedAndEndsItsHost) {
    const DeviceLibrary library = DeviceLibrary::FromPath(TestsDir() + "hostile\\PXM61907.dll");
    ASSERT_TRUE(library);
    const J2534Functions& api = library.Functions();
    const struct {
        const char* how;
        const char* text;
    } cases[] = {
        {"oversize", "BUSPEEK_PROBE: the adapter's process ended"},
        {"truncated", "BUSPEEK_PROBE: the adapter's process ended after a damaged reply"},
        {"more-messages", "BUSPEEK_PROBE: the adapter's process ended after a damaged reply"},
        {"other-function", "BUSPEEK_PROBE: the adapter's process ended after a damaged reply"},
        {"garbage", "BUSPEEK_PROBE: the adapter's process ended after a damaged reply"},
        {"exit", "BUSPEEK_PROBE: the adapter's process ended (exit code 5)"},
    };
    SetEnvironmentVariableA("PXM_HOSTILE_CALL",
                            "4"); // PassThruReadMsgs, in the order the standard lists the functions
    for (const auto& c : cases) {
        SetEnvironmentVariableA("PXM_HOSTILE", c.how);
        unsigned long device = 0, channel = 0;
        ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR) << c.how;
        ASSERT_EQ(api.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR) << c.how;
        PASSTHRU_MSG msgs[2];
        std::memset(msgs, 0xCD, sizeof msgs);
        unsigned long count = 1;
        EXPECT_EQ(api.PassThruReadMsgs(channel, msgs, &count, 0), ERR_DEVICE_NOT_CONNECTED)
            << c.how;
        EXPECT_EQ(LastError(api).rfind(c.text, 0), 0u) << c.how << ": " << LastError(api);
        const auto* second = reinterpret_cast<const unsigned char*>(&msgs[1]);
        EXPECT_TRUE(
            std::all_of(second, second + sizeof msgs[1], [](unsigned char b) { return b == 0xCD; }))
            << c.how << ": written past the one message asked for";
        EXPECT_TRUE(HostsOf(GetCurrentProcessId()).empty()) << c.how << ": the host still runs";
        api.PassThruClose(device);
    }
    SetEnvironmentVariableA("PXM_HOSTILE", nullptr);
    SetEnvironmentVariableA("PXM_HOSTILE_CALL", nullptr);
}

// Calls from many threads, each its own lane to the host: all alive at
// once, and one after another as a pool's threads come and go over a long
// session. Every call is answered, and the lanes of ended threads are freed
// in both processes.
struct ThreadCalls {
    const J2534Functions* api;
    unsigned long device;
    long threads;     // alive together
    HANDLE allCalled; // set once each of them has made its call
    std::atomic<long> called{0}, answered{0};
};

DWORD WINAPI CallOnce(void* parameter) {
    auto& calls = *static_cast<ThreadCalls*>(parameter);
    char firmware[PassThruTextSize], dll[PassThruTextSize], version[PassThruTextSize];
    if (calls.api->PassThruReadVersion(calls.device, firmware, dll, version) == STATUS_NOERROR)
        ++calls.answered;
    if (++calls.called == calls.threads)
        SetEvent(calls.allCalled);
    WaitForSingleObject(calls.allCalled, 60000);
    return 0;
}

// Calls from threads alive together, in rounds; the number answered.
long CallFromThreads(const J2534Functions& api, unsigned long device, long together, long rounds) {
    ThreadCalls calls = {&api, device, together, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    for (long round = 0; round < rounds; ++round) {
        calls.called = 0;
        ResetEvent(calls.allCalled);
        std::vector<HANDLE> threads;
        for (long i = 0; i < together; ++i)
            if (const HANDLE thread = CreateThread(nullptr, 64 * 1024, CallOnce, &calls,
                                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr))
                threads.push_back(thread);
        // A call that never comes back keeps its thread: the count says so.
        for (const HANDLE thread : threads) {
            WaitForSingleObject(thread, 20000);
            CloseHandle(thread);
        }
    }
    CloseHandle(calls.allCalled);
    return calls.answered.load();
}

TEST_F(HostTest, EveryThreadOfAProcessGetsItsCallsAnswered) {
    Session session;
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    const std::vector<DWORD> hosts = HostsOf(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(CallFromThreads(session.api, session.device, 200, 1), 200) << "alive at once";
    EXPECT_EQ(CallFromThreads(session.api, session.device, 1, 1500), 1500) << "one after another";
    EXPECT_LT(ThreadsOf(hosts[0]), 100u) << "the lanes of ended threads are kept";
    EXPECT_EQ(session.api.PassThruClose(session.device), STATUS_NOERROR);
}

// The same through the 32-bit host a 64-bit application's calls cross to,
// whose address space is the smaller.
TEST_F(ProbeTest, EveryThreadOfA64BitApplicationReachesThe32BitHost) {
    const Bridge bridge = MakeBridge();
    if (!bridge.skipped.empty())
        GTEST_SKIP() << bridge.skipped;
    InstallAndChoose("ORVELD Test - LOOPBACK 32", bridge.loopback);
    const DeviceLibrary library = DeviceLibrary::FromPath(bridge.library);
    ASSERT_TRUE(library);
    unsigned long device = 0;
    ASSERT_EQ(library.Functions().PassThruOpen(nullptr, &device), STATUS_NOERROR);
    const std::vector<DWORD> hosts = HostsOf(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(CallFromThreads(library.Functions(), device, 200, 1), 200) << "alive at once";
    EXPECT_EQ(CallFromThreads(library.Functions(), device, 1, 1500), 1500) << "one after another";
    EXPECT_LT(ThreadsOf(hosts[0]), 100u) << "the lanes of ended threads are kept";
    EXPECT_EQ(library.Functions().PassThruClose(device), STATUS_NOERROR);
}

// A worker thread of the adapter's own faults in the host, and the adapter's
// unload waits for it: the host ends at once all the same, and the call that
// waited on the worker fails with what happened.
TEST_F(HostTest, AFaultOnTheAdaptersOwnThreadEndsTheHostAndSaysSo) {
    Session session;
    SetEnvironmentVariableA("J2534_LOOPBACK_WORKER_FAULT", "PassThruReadMsgs");
    SetEnvironmentVariableA("J2534_LOOPBACK_UNLOAD_WAITS", "1");
    const long opened = session.Open();
    SetEnvironmentVariableA("J2534_LOOPBACK_WORKER_FAULT", nullptr);
    SetEnvironmentVariableA("J2534_LOOPBACK_UNLOAD_WAITS", nullptr);
    ASSERT_EQ(opened, STATUS_NOERROR);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    const std::vector<DWORD> hosts = HostsOf(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    const HANDLE host = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, hosts[0]);
    std::atomic<long> result{-1};
    std::atomic<bool> back{false};
    std::thread reader([&] {
        result = session.Read();
        back = true;
    });
    for (int i = 0; i < 100 && !back; ++i)
        Sleep(100);
    const bool returned = back;
    const bool ended = WaitForSingleObject(host, 0) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(host, 1); // or the read, and the test, waits for good
    reader.join();
    CloseHandle(host);
    ASSERT_TRUE(returned) << "the read still waits on a host that can't end";
    EXPECT_TRUE(ended) << "the host outlived the adapter's crash";
    EXPECT_EQ(result, ERR_DEVICE_NOT_CONNECTED);
    const std::string text = LastError(session.api);
    EXPECT_TRUE(
        std::regex_search(text, std::regex("^BUSPEEK_PROBE: (the )?adapter's process ended: ")))
        << text;
    EXPECT_NE(text.find("0xC0000005"), std::string::npos) << text;
    EXPECT_EQ(session.Write(), ERR_DEVICE_NOT_CONNECTED);
}

// What the application gets back where the adapter runs in its own process
// is what it gets from the adapter itself, and nothing is written past the
// room the application gave.
struct OutputCase {
    const char* name;
    long (*call)(const J2534Functions& api, unsigned long channel, unsigned char* room);
};

const OutputCase OutputCases[] = {
    {"a five-baud key longer than its room",
     [](const J2534Functions& api, unsigned long channel, unsigned char* room) {
         unsigned char address = 0x33;
         SBYTE_ARRAY in = {1, &address};
         auto* out = reinterpret_cast<SBYTE_ARRAY*>(room);
         *out = {2, room + sizeof *out};
         return api.PassThruIoctl(channel, FIVE_BAUD_INIT, &in, out);
     }},
    {"a read asking for more than a call carries",
     [](const J2534Functions& api, unsigned long channel, unsigned char* room) {
         auto* count = reinterpret_cast<unsigned long*>(room);
         *count = 5000;
         std::vector<PASSTHRU_MSG> msgs(5000);
         return api.PassThruReadMsgs(channel, msgs.data(), count, 0);
     }},
    {"a vendor's ioctl without data",
     [](const J2534Functions& api, unsigned long channel, unsigned char*) {
         return api.PassThruIoctl(channel, 0x10000, nullptr, nullptr);
     }},
    {"an error text into a buffer shorter than the most a text holds",
     [](const J2534Functions& api, unsigned long channel, unsigned char* room) {
         api.PassThruReadMsgs(channel, nullptr, nullptr, 0);
         return api.PassThruGetLastError(reinterpret_cast<char*>(room));
     }},
};

struct Output {
    long result;
    std::string room;
};

std::vector<Output> Outputs(const J2534Functions& api) {
    unsigned long device = 0, channel = 0;
    std::vector<Output> outputs;
    if (api.PassThruOpen(nullptr, &device) != STATUS_NOERROR ||
        api.PassThruConnect(device, CAN, 0, 500000, &channel) != STATUS_NOERROR)
        return outputs;
    for (const OutputCase& c : OutputCases) {
        unsigned char room[256];
        std::memset(room, 0xCD, sizeof room);
        const long result = c.call(api, channel, room);
        outputs.push_back({result, std::string(reinterpret_cast<const char*>(room), sizeof room)});
    }
    api.PassThruClose(device);
    return outputs;
}

TEST_F(HostTest, OutputsAreTheAdaptersAndNoLargerThanTheirRoom) {
    SetEnvironmentVariableA("J2534_LOOPBACK_KEY_BYTES", "64");
    const DeviceLibrary loopback = DeviceLibrary::FromPath(TestsDir() + "J2534Loopback.dll");
    const std::vector<Output> direct = Outputs(loopback.Functions());
    Session session;
    const std::vector<Output> through = Outputs(session.api);
    SetEnvironmentVariableA("J2534_LOOPBACK_KEY_BYTES", nullptr);
    ASSERT_EQ(direct.size(), std::size(OutputCases));
    ASSERT_EQ(through.size(), direct.size());
    for (std::size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(through[i].result, direct[i].result) << OutputCases[i].name;
        EXPECT_TRUE(through[i].room == direct[i].room)
            << OutputCases[i].name << ": the application's memory differs";
    }
}

// A host that can't open another lane: that thread's call fails at once,
// and says why; the host goes on for the others.
TEST_F(HostTest, ALaneTheHostCantOpenFailsTheCallAtOnce) {
    const DeviceLibrary library = DeviceLibrary::FromPath(TestsDir() + "hostile\\PXM61907.dll");
    ASSERT_TRUE(library);
    const J2534Functions& api = library.Functions();
    unsigned long device = 0;
    SetEnvironmentVariableA("PXM_HOSTILE", "no-lane");
    EXPECT_EQ(api.PassThruOpen(nullptr, &device), ERR_FAILED);
    SetEnvironmentVariableA("PXM_HOSTILE", nullptr);
    const std::string text = LastError(api);
    EXPECT_EQ(text.rfind("BUSPEEK_PROBE: the adapter's process can't take another thread", 0), 0u)
        << text;
    EXPECT_EQ(HostsOf(GetCurrentProcessId()).size(), 1u) << "the host was ended";
}

// Every handle the library makes for its host, from the moment it exists:
// none is ever inheritable, so a process the application starts meanwhile
// keeps none of them.
TEST_F(HostTest, NoHandleOfTheHostsIsEverInheritable) {
    const auto inheritable = [] {
        std::vector<std::uintptr_t> handles;
        for (std::uintptr_t value = 4; value < 4 * 2048; value += 4) {
            DWORD flags = 0;
            if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) &&
                (flags & HANDLE_FLAG_INHERIT))
                handles.push_back(value);
        }
        return handles;
    };
    const std::vector<std::uintptr_t> before = inheritable();
    std::atomic<bool> done{false};
    std::vector<std::uintptr_t> seen;
    std::thread watcher([&] {
        while (!done)
            for (const std::uintptr_t value : inheritable())
                if (std::find(before.begin(), before.end(), value) == before.end() &&
                    std::find(seen.begin(), seen.end(), value) == seen.end())
                    seen.push_back(value);
    });
    Session session;
    for (int i = 0; i < 10; ++i) {
        // A new host each time: the last one is ended, and the first open
        // after that finds it gone.
        if (session.Open() != STATUS_NOERROR) {
            EXPECT_EQ(session.Open(), STATUS_NOERROR);
        }
        EXPECT_EQ(session.Connect(), STATUS_NOERROR);
        EXPECT_EQ(session.api.PassThruClose(session.device), STATUS_NOERROR);
        for (const DWORD id : HostsOf(GetCurrentProcessId())) {
            const HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
            TerminateProcess(host, 7);
            WaitForSingleObject(host, 5000);
            CloseHandle(host);
        }
    }
    done = true;
    watcher.join();
    EXPECT_TRUE(seen.empty()) << seen.size() << " handles were inheritable, the first "
                              << (seen.empty() ? 0 : seen[0]);
}

} // namespace
