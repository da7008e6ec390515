// When the adapter crashes the process, hangs, or raises exceptions of its
// own: the trace names the call, what it was given and what happened.

#include "support/RunProgram.h"
#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <setjmp.h>
#include <string>
#include <vector>

namespace {

// Sets a loopback mishap for the processes started while it lives.
class Mishap {
public:
    Mishap(const char* setting, const char* function) : setting_(setting) {
        SetEnvironmentVariableA(setting_, function);
    }
    ~Mishap() { SetEnvironmentVariableA(setting_, nullptr); }

private:
    const char* setting_;
};

// How the trace names the loopback's own C++ throw: GCC's exception on
// 64-bit, the Microsoft compiler's where 32-bit adapters come from (see the
// loopback), each as text and as a pattern.
#if defined(__x86_64__)
const std::string OwnThrow = "C++ exception (GCC) (0x20474343)";
const std::string OwnThrowPattern = R"(C\+\+ exception \(GCC\) \(0x20474343\))";
#else
const std::string OwnThrow = "C++ exception (0xE06D7363)";
const std::string OwnThrowPattern = R"(C\+\+ exception \(0xE06D7363\))";
#endif

// The trace among the folder's that holds part.
std::string TraceHolding(const std::string& part) {
    for (const std::string& name : TraceTest::Files("*.txt"))
        if (TraceTest::Contents(name).find(part) != std::string::npos)
            return name;
    return {};
}

void ExpectLastLines(const std::string& log, const std::vector<std::string>& patterns) {
    const std::vector<std::string> lines = TraceTest::Lines(log);
    ASSERT_GE(lines.size(), patterns.size()) << log;
    const std::size_t first = lines.size() - patterns.size();
    for (std::size_t i = 0; i < patterns.size(); ++i)
        EXPECT_TRUE(std::regex_search(lines[first + i], std::regex(patterns[i])))
            << "line " << first + i << ": " << lines[first + i] << "\n/" << patterns[i] << "/";
}

TEST_F(TraceTest, AnAdapterThatCrashesTheProcessIsNamedInTheCompletedTrace) {
    {
        const Mishap fault("J2534_LOOPBACK_FAULT", "PassThruReadMsgs");
        RunClient(DeviceArgument(), EXCEPTION_ACCESS_VIOLATION);
    }
    EXPECT_FALSE(JournalFiles("*.journal-*").empty());
    RunClient(DeviceArgument() + " --linger");
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    const std::string crashed = TraceHolding("did not return");
    ASSERT_FALSE(crashed.empty());
    ExpectLastLines(
        Contents(crashed),
        {R"(^ +[0-9.]+ +(\d+)  PassThruReadMsgs\(ChannelID=\d+, NumMsgs=\d+, Timeout=\d+\) -> did not return \(entered at [0-9.]+ s\)$)",
         R"(^ +[0-9.]+ +\d+  Exception inside PassThruReadMsgs: access violation \(0xC0000005\) writing address 0x10 at J2534Loopback\.dll\+0x[0-9A-F]+$)",
         R"(------  The process ended while thread \d+ was inside PassThruReadMsgs \(entered at [0-9.]+ s, still running [0-9.]+ (us|ms|s) later\)$)",
         R"(------  The process ended before it closed its devices; trace completed later by [^ ]+\.exe \(process \d+, its trace \S+\)\.$)"});
}

// After a stack overflow the stack has little left to give: the exception is
// named from what was known of the adapter before, and the process ends as
// it would have.
TEST_F(TraceTest, AStackOverflowInTheAdapterIsNamed) {
    {
        const Mishap overflow("J2534_LOOPBACK_OVERFLOW", "PassThruStartMsgFilter");
        RunClient(DeviceArgument(), EXCEPTION_STACK_OVERFLOW);
    }
    RunClient(DeviceArgument() + " --linger");
    const std::string crashed = TraceHolding("did not return");
    ASSERT_FALSE(crashed.empty());
    ExpectLastLines(
        Contents(crashed),
        {R"(PassThruStartMsgFilter\(ChannelID=\d+, FilterType=PASS_FILTER\) -> did not return \(entered at [0-9.]+ s\)$)",
         R"(^ {27}MASK CAN )", R"(^ {27}PATTERN CAN )",
         R"(  Exception inside PassThruStartMsgFilter: stack overflow \(0xC00000FD\) at J2534Loopback\.dll\+0x[0-9A-F]+$)",
         R"(------  The process ended while thread \d+ was inside PassThruStartMsgFilter)",
         R"(------  The process ended before it closed its devices)"});
}

// A call's entry keeps what fits its place in the table of calls in flight:
// of three messages of 4128 bytes, the first, whole.
TEST_F(TraceTest, AHangingWriteOfLongMessagesShowsTheFirstOneWhole) {
    std::string hanging;
    {
        const Mishap hang("J2534_LOOPBACK_HANG", "PassThruWriteMsgs");
        RunningProgram client(J2534ClientCommand(DeviceArgument() + " --long-write"));
        for (int waited = 0; waited < 300 && hanging.empty(); ++waited) {
            Sleep(100);
            hanging = TraceHolding("has been inside PassThruWriteMsgs");
        }
        ASSERT_FALSE(hanging.empty()) << "no hang line while the client hangs";
    }
    RunClient(DeviceArgument() + " --linger");
    const std::vector<std::string> lines = Lines(Contents(hanging));
    const auto call = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("PassThruWriteMsgs(") != std::string::npos &&
               line.find("NumMsgs=3, Timeout=100) -> did not return") != std::string::npos;
    });
    ASSERT_NE(call, lines.end()) << Contents(hanging);
    // 4124 bytes past the ID, 32 a line: 129 lines.
    constexpr std::ptrdiff_t DataLines = (PassThruMaxData - 4 + 31) / 32;
    ASSERT_GE(lines.end() - call, 2 + DataLines);
    std::string data;
    for (std::uint32_t i = 0; i < 32; ++i)
        data += i + 1 < 32 ? "5A " : "5A";
    EXPECT_EQ(
        call[1],
        std::string(27, ' ') +
            "TX CAN TxFlags=0 Timestamp=0 DataSize=4128 ExtraDataIndex=0 ID=7E0 Data=" + data);
    EXPECT_EQ(call[DataLines - 1], std::string(32, ' ') + data);
    EXPECT_EQ(call[DataLines], std::string(32, ' ') + data.substr(0, 28 * 3 - 1));
    EXPECT_NE(call[1 + DataLines].find("  ------  The process ended while thread"),
              std::string::npos)
        << call[1 + DataLines];
}

TEST_F(TraceTest, AHangingCallIsToldWhileItHangsAndShownAfterTheKill) {
    std::string hanging;
    {
        const Mishap hang("J2534_LOOPBACK_HANG", "PassThruWriteMsgs");
        RunningProgram client(J2534ClientCommand(DeviceArgument()));
        // Its timeout is 100 ms: the line is due 2.1 s after the call began.
        for (int waited = 0; waited < 300 && hanging.empty(); ++waited) {
            Sleep(100);
            hanging = TraceHolding("has been inside PassThruWriteMsgs");
        }
        ASSERT_FALSE(hanging.empty()) << "no hang line while the client hangs";
        EXPECT_TRUE(client.Running());
        EXPECT_EQ(Contents(hanging).find("did not return"), std::string::npos);
        Sleep(2000); // frozen a while longer: the signs of life go on
    }
    RunClient(DeviceArgument() + " --linger");
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    const std::string log = Contents(hanging);
    EXPECT_EQ(Occurrences(log, "has been inside PassThruWriteMsgs"), 1u) << log;
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(R"(------  Thread \d+ has been inside PassThruWriteMsgs for [0-9.]+ s )"
                   R"(\(entered at [0-9.]+ s, Timeout=100 ms\): the adapter has not returned\.)")))
        << log;
    // The session's first write: three frames, each with its bytes.
    ExpectLastLines(
        log,
        {R"(PassThruWriteMsgs\(ChannelID=\d+, NumMsgs=3, Timeout=100\) -> did not return \(entered at [0-9.]+ s\)$)",
         R"(^ {27}TX CAN TxFlags=0 Timestamp=0 DataSize=7 ExtraDataIndex=0 ID=100 Data=11 22 33$)",
         R"(^ {27}TX CAN TxFlags=0 Timestamp=0 DataSize=5 ExtraDataIndex=0 ID=123 Data=44$)",
         R"(^ {27}TX CAN TxFlags=CAN_29BIT_ID Timestamp=0 DataSize=12 ExtraDataIndex=0 )"
         R"(ID=18DAF110 Data=01 02 03 04 05 06 07 08$)",
         R"(------  The process ended while thread \d+ was inside PassThruWriteMsgs \(entered at [0-9.]+ s, still running [0-9.]+ (us|ms|s) later\)$)",
         R"(------  The process ended before it closed its devices; trace completed later by [^ ]+\.exe \(process \d+, its trace \S+\)\.$)"});
    // The call is said not to have returned when the process ended: after
    // the hang line, in time as in place.
    const std::vector<std::string> lines = Lines(log);
    std::vector<double> stamps;
    for (const std::string& line : lines)
        if (line.find("has been inside PassThruWriteMsgs") != std::string::npos ||
            line.find("-> did not return") != std::string::npos)
            stamps.push_back(std::stod(line));
    ASSERT_EQ(stamps.size(), 2u) << log;
    EXPECT_GT(stamps[1], stamps[0]) << log;
    // The renderer kept a sign of life every second while the write hung:
    // the last one came well after the hang line, 2.1 s in.
    std::smatch running;
    ASSERT_TRUE(std::regex_search(log, running, std::regex(R"(still running ([0-9.]+) s later)")));
    EXPECT_GE(std::stod(running[1]), 3.0);
}

// ExitProcess ends the other threads first: a read still waiting in the
// adapter is the call the process ended in.
TEST_F(TraceTest, AProcessThatExitsWhileAnotherThreadReadsShowsTheRead) {
    {
        const Mishap hang("J2534_LOOPBACK_HANG", "PassThruReadMsgs");
        RunClient(DeviceArgument() + " --exit-while-reading");
    }
    RunClient(DeviceArgument() + " --linger");
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    const std::string ended = TraceHolding("did not return");
    ASSERT_FALSE(ended.empty());
    ExpectLastLines(
        Contents(ended),
        {R"(PassThruConnect\(DeviceID=1, ProtocolID=CAN, Flags=0, BaudRate=500000\) -> STATUS_NOERROR)",
         R"(PassThruReadMsgs\(ChannelID=\d+, NumMsgs=1, Timeout=5000\) -> did not return \(entered at [0-9.]+ s\)$)",
         R"(------  The process ended while thread \d+ was inside PassThruReadMsgs \(entered at [0-9.]+ s, still running [0-9.]+ (us|ms|s) later\)$)",
         R"(------  The process ended before it closed its devices; trace completed later by [^ ]+\.exe \(process \d+, its trace \S+\)\.$)"});
}

TEST_F(TraceTest, AnExceptionTheAdapterHandlesChangesNothingAndIsShown) {
    std::string direct, traced;
    {
        const Mishap caught("J2534_LOOPBACK_CAUGHT", "PassThruReadMsgs");
        direct = RunClient(LoopbackArgument());
        traced = RunClient(DeviceArgument());
    }
    EXPECT_EQ(traced, direct);
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    const std::string log = Contents(OnlyTrace("j2534_client") + ".txt");
    const std::regex handled(
        "Exception inside PassThruReadMsgs: " + OwnThrowPattern +
        R"( at kernelbase\.dll\+0x[0-9A-F]+, called from J2534Loopback\.dll\+0x[0-9A-F]+, handled inside the adapter\n)");
    EXPECT_TRUE(std::regex_search(log, handled)) << log;
    // Each follows the read it was raised in, and every read raised one.
    std::size_t reads = 0, exceptions = 0;
    const std::vector<std::string> lines = Lines(log);
    const std::regex beneath(R"(^ {27}\S|Exception inside)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        reads += lines[i].find("  PassThruReadMsgs(") != std::string::npos;
        if (lines[i].find("Exception inside") == std::string::npos)
            continue;
        ++exceptions;
        std::size_t call = i;
        while (call > 0 && std::regex_search(lines[call], beneath))
            --call;
        EXPECT_NE(lines[call].find("  PassThruReadMsgs("), std::string::npos) << lines[call];
    }
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(exceptions, reads) << log;
}

// An adapter that raises exceptions on every call fills no journal: the
// first are named, the rest counted; the application's own exceptions,
// raised between calls, are none of the trace's business.
TEST_F(TraceTest, ExceptionsBeyondTheBoundAreCountedAndTheApplicationsOwnIgnored) {
    const Mishap caught("J2534_LOOPBACK_CAUGHT", "PassThruReadVersion");
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    char firmware[PassThruTextSize], dll[PassThruTextSize], version[PassThruTextSize];
    for (int call = 0; call < 100; ++call) {
        try {
            throw std::runtime_error("the application's own");
        } catch (const std::exception&) {
        }
        EXPECT_EQ(api.PassThruReadVersion(device, firmware, dll, version), STATUS_NOERROR);
    }
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    const std::string log = Contents(OnlyTrace("probe_tests") + ".txt");
    EXPECT_EQ(Occurrences(log, "Exception inside PassThruReadVersion: " + OwnThrow), 64u);
    EXPECT_EQ(Occurrences(log, "Exception inside"), 64u);
    // The renderer says how many it counted each time it catches up, which
    // may be during the calls as well as after them.
    const std::regex counted(R"(------  (\d+) more exceptions inside the adapter, not recorded\.)");
    unsigned long more = 0;
    for (const std::string& line : Lines(log))
        if (std::smatch match; std::regex_search(line, match, counted))
            more += std::stoul(match[1]);
    EXPECT_EQ(more, 36u) << log;
}

struct Read {
    const J2534Functions* api;
    unsigned long channel;
};

DWORD WINAPI ReadOnce(void* argument) {
    const auto* read = static_cast<Read*>(argument);
    PASSTHRU_MSG msg = {};
    unsigned long count = 1;
    read->api->PassThruReadMsgs(read->channel, &msg, &count, 0);
    return 0;
}

DWORD WINAPI DoNothing(void*) {
    return 0;
}

// An adapter that raises and handles an exception while it holds the lock
// its library takes as each thread starts, just as the application starts a
// thread, whose start holds the loader's lock while it waits for the
// adapter's: the observer asks nothing of the loader, so neither thread waits
// on the other, through the device as directly.
TEST_F(TraceTest, AnExceptionUnderTheAdaptersLockWhileAThreadStartsBlocksNobody) {
    const Mishap locked("J2534_LOOPBACK_LOCKED", "PassThruReadMsgs");
    for (const std::string& path : {TestsDir() + "J2534Loopback.dll", ProbePath()}) {
        SCOPED_TRACE(path);
        const DeviceLibrary library = DeviceLibrary::FromPath(path);
        const J2534Functions& api = library.Functions();
        unsigned long device = 0, channel = 0;
        ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
        ASSERT_EQ(api.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
        Read read = {&api, channel};
        const HANDLE reader = CreateThread(nullptr, 0, ReadOnce, &read, 0, nullptr);
        Sleep(100); // the reader holds the adapter's lock now
        const HANDLE starter = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        const HANDLE both[] = {reader, starter};
        if (WaitForMultipleObjects(2, both, TRUE, 10000) != WAIT_OBJECT_0) {
            // Both threads are stuck for good: no orderly end is possible.
            std::printf("FAILED: the reader and the starting thread wait on each other (%s)\n",
                        path.c_str());
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 1);
        }
        CloseHandle(reader);
        CloseHandle(starter);
        EXPECT_EQ(api.PassThruDisconnect(channel), STATUS_NOERROR);
        EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    }
    const std::string log = Contents(OnlyTrace("probe_tests") + ".txt");
    EXPECT_NE(log.find("Exception inside PassThruReadMsgs: " + OwnThrow), std::string::npos) << log;
}

// The loopback's read calls the application back at to, as an adapter that
// calls into the application does: the way out that the application takes.
class EscapeRoute {
public:
    explicit EscapeRoute(void (*to)()) : escape_("J2534_LOOPBACK_ESCAPE", "PassThruReadMsgs") {
        char address[32];
        std::snprintf(address, sizeof address, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(to)));
        SetEnvironmentVariableA("J2534_LOOPBACK_ESCAPE_TO", address);
    }
    ~EscapeRoute() { SetEnvironmentVariableA("J2534_LOOPBACK_ESCAPE_TO", nullptr); }

private:
    const Mishap escape_;
};

// A device opened through the library and its CAN channel.
bool OpenCan(const J2534Functions& api, unsigned long& device, unsigned long& channel) {
    return api.PassThruOpen(nullptr, &device) == STATUS_NOERROR &&
           api.PassThruConnect(device, CAN, 0, 500000, &channel) == STATUS_NOERROR;
}

// Where the application's own handler takes the thread back to.
void* escapeBuffer[5];

__attribute__((noinline)) void EscapeFromTheAdapter() {
    __builtin_longjmp(escapeBuffer, 1);
}

// A read the application's own handler took the thread out of, past the
// library's frames: what the application raises later is its own, not
// "inside PassThruReadMsgs", and once the thread calls again the read is no
// longer taken for one that hangs.
TEST_F(TraceTest, AfterAnEscapeFromTheAdapterTheApplicationsExceptionsAreItsOwn) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0;
    {
        // Read by the loopback as it opens, and taken in the read.
        const EscapeRoute route(&EscapeFromTheAdapter);
        ASSERT_TRUE(OpenCan(api, device, channel));
        PASSTHRU_MSG msg = {};
        unsigned long count = 1;
        if (__builtin_setjmp(escapeBuffer) == 0) {
            api.PassThruReadMsgs(channel, &msg, &count, 0);
            ADD_FAILURE() << "the read came back instead of escaping";
        }
    }
    for (int own = 0; own < 3; ++own) {
        try {
            throw std::runtime_error("the application's own");
        } catch (const std::exception&) {
        }
    }
    char firmware[PassThruTextSize], dll[PassThruTextSize], version[PassThruTextSize];
    EXPECT_EQ(api.PassThruReadVersion(device, firmware, dll, version), STATUS_NOERROR);
    // Past the time a read left inside the adapter would be said to hang.
    Sleep(2500);
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    const std::string log = Contents(OnlyTrace("probe_tests") + ".txt");
    EXPECT_EQ(log.find("Exception inside"), std::string::npos) << log;
    EXPECT_EQ(log.find("has been inside"), std::string::npos) << log;
    EXPECT_NE(log.find("PassThruReadVersion(DeviceID=1) -> STATUS_NOERROR"), std::string::npos)
        << log;
}

#if !defined(__x86_64__)
// The application's own frame-based handler around a call, as Delphi and C++
// programs built with structured exceptions have it on 32-bit Windows: on an
// access violation it unwinds every frame since its own and takes the thread
// back to where it registered.
struct ApplicationFrame {
    ApplicationFrame* next;
    void* handler;
};

void* takeOverBuffer[5];

ApplicationFrame* ChainHead() {
    ApplicationFrame* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head) : : "memory");
    return head;
}

void SetChainHead(ApplicationFrame* head) {
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl TakeOver(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                  void*) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) ||
        record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return ExceptionContinueSearch;
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(takeOverBuffer, 1);
}

// The read under the application's handler: whether the handler took over,
// and whether the system's chain of handlers was then its frame.
struct TakenOver {
    bool tookOver;
    bool chainAtFrame;
};

__attribute__((noinline)) TakenOver ReadUnderOwnHandler(const J2534Functions& api,
                                                        unsigned long channel) {
    ApplicationFrame frame = {ChainHead(), reinterpret_cast<void*>(&TakeOver)};
    volatile TakenOver result = {false, false};
    SetChainHead(&frame);
    if (__builtin_setjmp(takeOverBuffer) == 0) {
        PASSTHRU_MSG msg = {};
        unsigned long count = 1;
        api.PassThruReadMsgs(channel, &msg, &count, 0);
    } else {
        result.tookOver = true;
        result.chainAtFrame = ChainHead() == &frame;
    }
    SetChainHead(frame.next);
    return {result.tookOver, result.chainAtFrame};
}
#endif

// A read whose access violation the application's own handler took over:
// the read's line says so, with the exception, where the call stood in
// time; it is not taken for one that hangs while the application goes on,
// nor is the exception said to be handled inside the adapter.
TEST_F(TraceTest, WhenTheApplicationsHandlerTakesOverTheReadSaysSo) {
#if defined(__x86_64__)
    GTEST_SKIP() << "64-bit code unwinds by tables, not through a chain of handler frames";
#else
    const Mishap fault("J2534_LOOPBACK_FAULT", "PassThruReadMsgs");
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    ASSERT_EQ(api.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
    ApplicationFrame* const before = ChainHead();
    const TakenOver read = ReadUnderOwnHandler(api, channel);
    ASSERT_TRUE(read.tookOver) << "the read came back instead of faulting";
    EXPECT_TRUE(read.chainAtFrame) << "the unwind left frames of the library in the chain";
    EXPECT_EQ(ChainHead(), before);
    // The application works on past the time a read left inside the adapter
    // would be said to hang, before it calls again.
    Sleep(2500);
    char firmware[PassThruTextSize], dll[PassThruTextSize], version[PassThruTextSize];
    EXPECT_EQ(api.PassThruReadVersion(device, firmware, dll, version), STATUS_NOERROR);
    EXPECT_EQ(ChainHead(), before);
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    const std::string log = Contents(OnlyTrace("probe_tests") + ".txt");
    EXPECT_EQ(log.find("has been inside"), std::string::npos) << log;
    EXPECT_EQ(log.find("handled inside the adapter"), std::string::npos) << log;
    const std::regex takenOver(
        R"(^ +([0-9.]+) +\d+  PassThruReadMsgs\(ChannelID=\d+, NumMsgs=1, Timeout=0\) -> did not )"
        R"(return: the application's handler took over after access violation \(0xC0000005\) )"
        R"(writing address 0x10 at J2534Loopback\.dll\+0x[0-9A-F]+ \[\d+ us\]$)");
    // The read, the version and the close, each once, in this order in place
    // and in time.
    const std::vector<std::string> parts = {"  PassThruReadMsgs(", "  PassThruReadVersion(",
                                            "  PassThruClose("};
    std::vector<std::size_t> at;
    std::vector<double> stamps;
    const std::vector<std::string> lines = Lines(log);
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const std::string& part : parts)
            if (lines[i].find(part) != std::string::npos) {
                at.push_back(i);
                stamps.push_back(std::stod(lines[i]));
            }
    ASSERT_EQ(at.size(), parts.size()) << log;
    EXPECT_TRUE(std::regex_search(lines[at[0]], takenOver)) << lines[at[0]];
    EXPECT_NE(lines[at[1]].find(parts[1]), std::string::npos) << log;
    EXPECT_NE(lines[at[2]].find(parts[2]), std::string::npos) << log;
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << log;
    EXPECT_EQ(Occurrences(log, "access violation"), 1u) << log;
#endif
}

} // namespace

namespace {

// The C runtime's longjmp, unlike the compiler's own, unwinds every frame it
// leaves, the library's among them, as the system unwinds for an
// application's handler.
jmp_buf unwindingEscape;

__attribute__((noinline)) void LongjmpOutOfTheAdapter() {
    longjmp(unwindingEscape, 1);
}

// An application that leaves the adapter's callback with longjmp goes on
// with a working device; where the library's frames are in the chain of
// handlers (32-bit), the read says it did not return.
TEST_F(TraceTest, AnApplicationThatLongjmpsOutOfTheAdapterGoesOn) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0;
    {
        // Read by the loopback as it opens, and taken in the read.
        const EscapeRoute route(&LongjmpOutOfTheAdapter);
        ASSERT_TRUE(OpenCan(api, device, channel));
        PASSTHRU_MSG msg = {};
        unsigned long count = 1;
        if (setjmp(unwindingEscape) == 0) {
            api.PassThruReadMsgs(channel, &msg, &count, 0);
            ADD_FAILURE() << "the read came back instead of escaping";
        }
    }
    char firmware[PassThruTextSize], dll[PassThruTextSize], version[PassThruTextSize];
    EXPECT_EQ(api.PassThruReadVersion(device, firmware, dll, version), STATUS_NOERROR);
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    const std::string log = Contents(OnlyTrace("probe_tests") + ".txt");
    EXPECT_NE(log.find("PassThruClose(DeviceID=1) -> STATUS_NOERROR"), std::string::npos) << log;
    const bool said =
        log.find("PassThruReadMsgs(ChannelID=11, NumMsgs=1, Timeout=0) -> did not return") !=
        std::string::npos;
    EXPECT_TRUE(said || sizeof(void*) == 8) << log;
}

} // namespace
