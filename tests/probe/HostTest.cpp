// The adapter in a process of its own (AdapterProcess=1): the application
// gets what it gets from the adapter in-process, and goes on when the
// adapter's process ends under it.

#include "TraceFixture.h"
#include "support/J2534Client.h"
#include "support/RunProgram.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class HostTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        testreg::SetValue(OwnKey, "AdapterProcess", testreg::Dword(1));
    }

    // The hosts whose parent is the given process.
    static std::vector<DWORD> HostsOf(DWORD parent) {
        std::vector<DWORD> hosts;
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32First(snapshot, &entry); more;
             more = Process32Next(snapshot, &entry))
            if (entry.th32ParentProcessID == parent &&
                lstrcmpiA(entry.szExeFile, "PXM61907Host.exe") == 0)
                hosts.push_back(entry.th32ProcessID);
        CloseHandle(snapshot);
        return hosts;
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
    EXPECT_EQ(RunClient(DeviceArgument()), WithVendorIoctlRefused(direct));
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
    EXPECT_NE(crash.find("The adapter's process ended in a call: access violation"),
              std::string::npos)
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
    EXPECT_EQ(LastError(session.api), "The adapter's process ended (exit code 7)");
    session.api.PassThruClose(session.device);
    ASSERT_EQ(session.Open(), STATUS_NOERROR);
    ASSERT_EQ(session.Connect(), STATUS_NOERROR);
    EXPECT_EQ(session.Write(), STATUS_NOERROR);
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

TEST_F(HostTest, TheHostEndsWithItsApplication) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + ClientPath() + "\" " + DeviceArgument() + " --linger";
    SetEnvironmentVariableA("J2534_LOOPBACK_HANG", "PassThruClose");
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    SetEnvironmentVariableA("J2534_LOOPBACK_HANG", nullptr);
    std::vector<DWORD> hosts;
    for (int i = 0; i < 100 && hosts.empty(); ++i, Sleep(100))
        hosts = HostsOf(process.dwProcessId);
    ASSERT_EQ(hosts.size(), 1u);
    const HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, hosts[0]);
    TerminateProcess(process.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(host, 1000), WAIT_OBJECT_0)
        << "the host outlived its application";
    CloseHandle(host);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// A 64-bit application, BUSPEEK_PROBE's 64-bit library in the installation's
// x64 folder, an adapter registered 32-bit only: the adapter runs in the
// 32-bit host, and the session is the one a 32-bit application has with it.
TEST_F(ProbeTest, A64BitApplicationUsesA32BitAdapterThroughThe32BitHost) {
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "a 64-bit application's test";
    const std::string win32 = FullPath(TestsDir() + "..\\..\\win32-tests\\");
    if (!HostRunsHere(win32 + "bin\\PXM61907Host.exe"))
        GTEST_SKIP() << "this machine runs no 32-bit code";
    const std::string layout = TestsDir() + "layout\\";
    CreateDirectoryA(layout.c_str(), nullptr);
    CreateDirectoryA((layout + "x64").c_str(), nullptr);
    for (const auto& [from, to] :
         {std::pair{win32 + "bin\\PXM61907Host.exe", layout + "PXM61907Host.exe"},
          std::pair{ProbePath(), layout + "x64\\PXM61907.dll"},
          std::pair{TestsDir() + "..\\bin\\PXM61907Host.exe", layout + "x64\\PXM61907Host.exe"}})
        ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from;
    const std::string loopback32 = win32 + "tests\\J2534Loopback.dll";
    InstallAndChoose("ORVELD Test - LOOPBACK 32", loopback32);
    unsigned long exitCode = 1;
    const std::string direct = RunProgram(
        "\"" + win32 + "tests\\j2534_client.exe\" " + LibraryArguments(loopback32), exitCode);
    ASSERT_EQ(exitCode, 0u) << direct;
    const std::string bridged = RunClient(LibraryArguments(layout + "x64\\PXM61907.dll"));
    EXPECT_EQ(bridged, WithVendorIoctlRefused(direct));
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
        {"oversize", "The adapter's process ended"},
        {"truncated", "The adapter's process ended after a damaged reply"},
        {"more-messages", "The adapter's process ended after a damaged reply"},
        {"other-function", "The adapter's process ended after a damaged reply"},
        {"garbage", "The adapter's process ended after a damaged reply"},
        {"exit", "The adapter's process ended (exit code 5)"},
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

} // namespace
