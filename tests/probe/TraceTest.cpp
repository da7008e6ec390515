// What a user finds in the trace folder after a session through the device:
// a readable log of every call and a pcapng file of the vehicle messages.

#include "Session.h"
#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::regex CallLine(
    R"(^ *\d+\.\d{6} +\d+  PassThru\w+\(.*\) -> \w+ \(0x[0-9A-F]{2}\).* \[\d+ us\]( x\d+ from \d+\.\d{6} to \d+\.\d{6})?$)");

bool IsCallLine(const std::string& line) {
    return std::regex_match(line, CallLine);
}

// The number of calls a client transcript shows: its own and its
// GetLastError calls after every failure.
std::size_t TranscriptCalls(const std::string& transcript) {
    std::size_t calls = 0;
    for (const std::string& line : TraceTest::Lines(transcript))
        calls += line.find(" -> ") != std::string::npos || line.rfind("  last error", 0) == 0;
    return calls;
}

TEST_F(TraceTest, ASessionLeavesACompleteReadableLog) {
    const std::string transcript = RunClient(DeviceArgument());
    const std::string name = OnlyTrace("j2534_client");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(JournalFiles("*.journal-*").empty())
        << "the journal goes once the files are complete";
    // Nothing but finished traces where a technician takes them from.
    EXPECT_EQ(Files("*.*").size(), 4u) << ". .. and the two files of the trace";
    EXPECT_TRUE(Files("*.calls").empty());
    const std::string text = Contents(name + ".txt");
    const std::string expected[] = {
        "BUSPEEK_PROBE trace\n",
        "\nLibrary  1.0.0.9  " + ProbePath() + "\n",
        "\nProcess  " + FullPath(ClientPath()) + "  PID ",
        "\nAdapter  " + LoopbackName + "  " + TestsDir() + "J2534Loopback.dll\n",
        " local (UTC+00:00), ",
        "  PassThruOpen(pName=NULL) -> STATUS_NOERROR (0x00) DeviceID=1 [",
        "  PassThruConnect(DeviceID=1, ProtocolID=ISO15765, Flags=0, BaudRate=500000) -> "
        "STATUS_NOERROR (0x00) ChannelID=12 [",
        "  PassThruConnect(DeviceID=1, ProtocolID=CAN, Flags=0x80000000, BaudRate=500000) -> "
        "ERR_INVALID_FLAGS (0x06) [",
        "  PassThruIoctl(ChannelID=1, IoctlID=READ_VBATT) -> STATUS_NOERROR (0x00) "
        "READ_VBATT=12.600 V [",
        "  PassThruIoctl(ChannelID=11, IoctlID=SET_CONFIG LOOPBACK=1) -> STATUS_NOERROR (0x00) [",
        "  PassThruIoctl(ChannelID=11, IoctlID=GET_CONFIG) -> STATUS_NOERROR (0x00) "
        "DATA_RATE=500000 LOOPBACK=1 [",
        "  PassThruSetProgrammingVoltage(DeviceID=1, PinNumber=12, Voltage=14.000 V) -> "
        "STATUS_NOERROR (0x00) [",
        "  PassThruReadVersion(DeviceID=1) -> STATUS_NOERROR (0x00) FirmwareVersion=\"LB 2.3.1\" "
        "DllVersion=\"Loopback 1.4.0\" ApiVersion=\"04.04\" [",
        "  PassThruGetLastError() -> STATUS_NOERROR (0x00) \"Invalid channel ID 999\" [",
        "  PassThruStartMsgFilter(ChannelID=12, FilterType=FLOW_CONTROL_FILTER) -> STATUS_NOERROR "
        "(0x00) FilterID=3 [",
        "\n                           FLOWCTL ISO15765 TxFlags=ISO15765_FRAME_PAD Timestamp=0 "
        "DataSize=4 ExtraDataIndex=0 ID=7E0\n",
        "  PassThruWriteMsgs(ChannelID=12, NumMsgs=1, Timeout=100) -> STATUS_NOERROR (0x00) "
        "NumMsgsSent=1 [",
        "\n                           TX ISO15765 TxFlags=ISO15765_FRAME_PAD Timestamp=0 "
        "DataSize=7 "
        // Each ISO 15765 message's name follows its bytes, which stay as they were.
        "ExtraDataIndex=0 ID=7E0 Data=22 F1 90 | ReadDataByIdentifier F190\n",
        "\n                           RX ISO15765 RxStatus=0 Timestamp=500 DataSize=24 "
        "ExtraDataIndex=24 ID=7E8 Data=62 F1 90 57 56 57 5A 5A 5A 31 4A 5A 33 57 33 38 36 37 35 "
        "32 | ReadDataByIdentifier F190 positive\n",
        "\n                           TX CAN TxFlags=CAN_29BIT_ID Timestamp=0 DataSize=12 "
        "ExtraDataIndex=0 ID=18DAF110 Data=01 02 03 04 05 06 07 08\n",
        "\n                           RX CAN RxStatus=TX_MSG_TYPE Timestamp=100 DataSize=7 "
        "ExtraDataIndex=7 ID=100 Data=11 22 33\n",
        // What the adapter refused is shown as given, marked where it was not sent.
        "  PassThruWriteMsgs(ChannelID=11, NumMsgs=2, Timeout=100) -> ERR_INVALID_MSG (0x0A) "
        "NumMsgsSent=1 [",
        "]\n                           TX CAN TxFlags=0 Timestamp=0 DataSize=5 ExtraDataIndex=0 "
        "ID=200 Data=01\n                           TX (not sent) CAN TxFlags=0 Timestamp=0 "
        "DataSize=5000 ExtraDataIndex=0 (more than 4128 bytes: the first 4128 kept) ID=01010101 "
        "Data=01 01 01 01 00",
        "  PassThruStartMsgFilter(ChannelID=12, FilterType=FLOW_CONTROL_FILTER, "
        "pFlowControlMsg=NULL) -> ERR_NULL_PARAMETER (0x04) [",
        // Each NULL pointer is shown where the call takes it.
        "  PassThruOpen(pName=NULL, pDeviceID=NULL) -> ERR_NULL_PARAMETER (0x04) [",
        "  PassThruReadVersion(DeviceID=1, pFirmwareVersion=NULL) -> ERR_NULL_PARAMETER (0x04) [",
        "  PassThruIoctl(ChannelID=1, IoctlID=READ_VBATT, pOutput=NULL) -> ERR_NULL_PARAMETER",
        "  PassThruConnect(DeviceID=1, ProtocolID=CAN, Flags=0, BaudRate=500000, pChannelID=NULL) "
        "-> ERR_NULL_PARAMETER (0x04) [",
        "  PassThruStartMsgFilter(ChannelID=11, FilterType=PASS_FILTER, pMaskMsg=NULL) -> "
        "ERR_NULL_PARAMETER (0x04) [",
        "  PassThruIoctl(ChannelID=11, IoctlID=SET_CONFIG, pInput=NULL) -> ERR_NULL_PARAMETER",
        "  PassThruWriteMsgs(ChannelID=11, pMsg=NULL, NumMsgs=1, Timeout=0) -> ERR_NULL_PARAMETER",
        "  PassThruReadMsgs(ChannelID=11, NumMsgs=NULL, Timeout=0) -> ERR_NULL_PARAMETER",
        "  PassThruStartPeriodicMsg(ChannelID=11, pMsg=NULL, TimeInterval=100) -> "
        "ERR_NULL_PARAMETER",
        "]\n                           MASK ISO15765 TxFlags=0 Timestamp=0 DataSize=4 "
        "ExtraDataIndex=0 ID=FFFFFFFF\n                           PATTERN ISO15765 TxFlags=0 "
        "Timestamp=0 DataSize=4 ExtraDataIndex=0 ID=7E8\n",
        // A count the adapter left as it was is not shown as its answer.
        "  PassThruWriteMsgs(ChannelID=999, NumMsgs=1, Timeout=0) -> ERR_INVALID_CHANNEL_ID (0x02) "
        "[",
        "]\n                           TX (not sent) CAN TxFlags=0 Timestamp=0 DataSize=4 "
        "ExtraDataIndex=0 ID=000\n",
        "  PassThruClose(DeviceID=1) -> STATUS_NOERROR (0x00) [",
    };
    for (const std::string& part : expected)
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n--- in ---\n" << text;

    // One line per call in a fixed field order: every call exactly once.
    std::size_t calls = 0;
    for (const std::string& line : Lines(text)) {
        if (line.empty() || line[0] != ' ' || line.rfind("                           ", 0) == 0)
            continue;
        if (line.find("seconds  thread") != std::string::npos)
            continue;
        EXPECT_TRUE(IsCallLine(line)) << line;
        ++calls;
    }
    EXPECT_EQ(calls, TranscriptCalls(transcript));
}

TEST_F(TraceTest, ASessionLeavesAPcapngWithAnInterfacePerChannel) {
    RunClient(DeviceArgument());
    const std::string pcap = Contents(OnlyTrace("j2534_client") + ".pcapng");
    for (const char* name : {"ch 11 CAN 500000", "ch 12 ISO15765 500000"})
        EXPECT_NE(pcap.find(name), std::string::npos) << name;
    const std::vector<std::uint32_t> packets = PcapngBlocks(pcap, 6);
    // CAN: three frames written, one written before the oversize one; the
    // echoes repeat them and stay out. UDS: five requests and five answers.
    const auto onInterface = [&](std::uint32_t id) {
        return std::count(packets.begin(), packets.end(), id);
    };
    EXPECT_EQ(onInterface(0), 4);
    EXPECT_EQ(onInterface(1), 10);
}

TEST_F(TraceTest, AKilledProcessLosesNothing) {
    const std::string killed = RunClient(DeviceArgument() + " --killed", 3);
    ASSERT_NE(killed.find("killed: process"), std::string::npos) << killed;
    EXPECT_FALSE(JournalFiles("*.journal-*").empty()) << "the killed process left its journal";

    // The next process that opens the device completes the left-behind trace.
    RunClient(DeviceArgument() + " --linger");
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    const std::vector<std::string> traces = Files("*-j2534_client-*.txt");
    ASSERT_EQ(traces.size(), 2u);
    std::string text;
    for (const std::string& name : traces)
        if (Contents(name).find("ended before it closed its devices") != std::string::npos)
            text = Contents(name);
    ASSERT_FALSE(text.empty());
    // The last call before the kill is there, and the header and all before it.
    EXPECT_EQ(text.rfind("BUSPEEK_PROBE trace", 0), 0u);
    const std::size_t last =
        text.find("ID=7E8 Data=7F 31 11 | RoutineControl negative: serviceNotSupported (11)\n");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_NE(text.find("ID=7E8 Data=62 F1 90"), std::string::npos);
    EXPECT_NE(text.find("PassThruOpen(pName=NULL) -> STATUS_NOERROR"), std::string::npos);
    // What was complete before (its first open and close) is there once, and
    // what the process rendered after it is replaced, not repeated.
    EXPECT_EQ(text.find("BUSPEEK_PROBE trace", 1), std::string::npos);
    const std::size_t close = text.find("PassThruClose(DeviceID=1) -> STATUS_NOERROR");
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(text.find("PassThruClose(", close + 1), std::string::npos);
    EXPECT_EQ(text.find("ID=7E8 Data=7F 31 11 |", last + 1), std::string::npos);
    std::size_t calls = 0;
    for (const std::string& line : Lines(text))
        calls += IsCallLine(line);
    EXPECT_EQ(calls, TranscriptCalls(killed));
}

TEST_F(TraceTest, RecordingStopsWhenTheDiskIsNearlyFull) {
    SetEnvironmentVariableA("BUSPEEK_PROBE_MIN_FREE_MB", "1000000000");
    const std::string traced = RunClient(DeviceArgument());
    SetEnvironmentVariableA("BUSPEEK_PROBE_MIN_FREE_MB", nullptr);
    EXPECT_EQ(traced, RunClient(LoopbackArgument())) << "the calls went on as without a trace";
    const std::vector<std::string> lines = Lines(Contents(OnlyTrace("j2534_client") + ".txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Recording stopped: less than 512 MB free"), std::string::npos)
        << lines.back();
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
}

// The application ends the moment it has the failure: nobody else is needed
// to complete its trace, and it never says a device was left open.
TEST_F(TraceTest, AFailedOpenIsInTheTraceWhenTheProcessEnds) {
    testreg::SetValue(OwnKey, "TraceAdapter", testreg::Sz(""));
    RunClient(DeviceArgument());
    const std::string name = OnlyTrace("j2534_client");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    const std::string text = Contents(name + ".txt");
    EXPECT_NE(text.find("PassThruOpen(pName=NULL) -> ERR_DEVICE_NOT_CONNECTED"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("ended before it closed"), std::string::npos) << text;
}

TEST_F(TraceTest, ATraceFolderThatCannotBeMadeChangesNoResult) {
    ClearTraces();
    RemoveDirectoryA(TracesDir().c_str());
    RemoveDirectoryA(JournalsDir().c_str());
    RemoveDirectoryA(ProductFolder().c_str());
    // A file where the folder should be.
    const HANDLE blocker = CreateFileA(ProductFolder().c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
    CloseHandle(blocker);
    const std::string traced = RunClient(DeviceArgument());
    DeleteFileA(ProductFolder().c_str());
    EXPECT_EQ(traced, RunClient(LoopbackArgument()));
}

// Calls an application may make that don't crash when made on the adapter
// directly: the device must not read more than the adapter did.
struct OddCall {
    const char* name;
    long (*call)(const J2534Functions& api, unsigned long channel);
    long expected;
};

PASSTHRU_MSG* Garbage() {
    return reinterpret_cast<PASSTHRU_MSG*>(static_cast<std::uintptr_t>(0x10));
}

// Named in the test output instead of shown as bytes.
void PrintTo(const OddCall& value, std::ostream* out) {
    *out << value.name;
}

const OddCall oddCalls[] = {
    {"ReadMoreThanTheBufferHoldsOnABadChannel",
     [](const J2534Functions& api, unsigned long) {
         PASSTHRU_MSG one;
         unsigned long count = 100000;
         return api.PassThruReadMsgs(999, &one, &count, 0);
     },
     ERR_INVALID_CHANNEL_ID},
    {"ReadMoreThanTheBufferHoldsWithOneWaiting",
     [](const J2534Functions& api, unsigned long channel) {
         PASSTHRU_MSG one = MakeMessage(CAN, std::string("\x00\x00\x01\x00\x01", 5));
         unsigned long count = 1;
         api.PassThruWriteMsgs(channel, &one, &count, 0);
         count = 100000;
         return api.PassThruReadMsgs(channel, &one, &count, 0);
     },
     STATUS_NOERROR},
    {"WriteMoreThanTheBufferHoldsOnABadChannel",
     [](const J2534Functions& api, unsigned long) {
         PASSTHRU_MSG one = {};
         unsigned long count = 100000;
         return api.PassThruWriteMsgs(999, &one, &count, 0);
     },
     ERR_INVALID_CHANNEL_ID},
    {"WriteAnOversizeMessage",
     [](const J2534Functions& api, unsigned long channel) {
         PASSTHRU_MSG big = MakeMessage(CAN, std::string(8, '\x01'));
         big.DataSize = 0xFFFFFFF0;
         unsigned long count = 1;
         return api.PassThruWriteMsgs(channel, &big, &count, 0);
     },
     ERR_INVALID_MSG},
    {"WriteWithNullCount",
     [](const J2534Functions& api, unsigned long channel) {
         return api.PassThruWriteMsgs(channel, Garbage(), nullptr, 0);
     },
     ERR_NULL_PARAMETER},
    {"FilterWithBadPointersOnABadChannel",
     [](const J2534Functions& api, unsigned long) {
         return api.PassThruStartMsgFilter(999, FLOW_CONTROL_FILTER, Garbage(), Garbage(),
                                           Garbage(), reinterpret_cast<unsigned long*>(Garbage()));
     },
     ERR_INVALID_CHANNEL_ID},
    {"PeriodicWithABadPointerOnABadChannel",
     [](const J2534Functions& api, unsigned long) {
         return api.PassThruStartPeriodicMsg(999, Garbage(), nullptr, 100);
     },
     ERR_INVALID_CHANNEL_ID},
    {"ConfigWithABadListOnABadChannel",
     [](const J2534Functions& api, unsigned long) {
         return api.PassThruIoctl(999, SET_CONFIG, Garbage(), nullptr);
     },
     ERR_INVALID_CHANNEL_ID},
    {"VersionIntoBadBuffersOfABadDevice",
     [](const J2534Functions& api, unsigned long) {
         char* bad = reinterpret_cast<char*>(Garbage());
         return api.PassThruReadVersion(999, bad, bad, bad);
     },
     ERR_INVALID_DEVICE_ID},
    {"OpenWithANameTheAdapterIgnores",
     [](const J2534Functions& api, unsigned long) {
         unsigned long device = 0;
         return api.PassThruOpen(Garbage(), &device);
     },
     ERR_DEVICE_IN_USE},
    {"LastErrorIntoNull",
     [](const J2534Functions& api, unsigned long) { return api.PassThruGetLastError(nullptr); },
     ERR_NULL_PARAMETER},
};

class TraceOddCall : public TraceTest, public ::testing::WithParamInterface<OddCall> {};

TEST_P(TraceOddCall, IsRecordedWithoutReadingWhatTheAdapterDidNot) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0, filter = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    api.PassThruConnect(device, CAN, 0, 500000, &channel);
    PASSTHRU_MSG any = MakeMessage(CAN, std::string(4, '\0'));
    api.PassThruStartMsgFilter(channel, PASS_FILTER, &any, &any, nullptr, &filter);
    SCONFIG loopback[] = {{LOOPBACK, 1}};
    SCONFIG_LIST list = {1, loopback};
    api.PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    EXPECT_EQ(GetParam().call(api, channel), GetParam().expected);
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    const std::string text = Contents(OnlyTrace("probe_tests") + ".txt");
    EXPECT_NE(text.find("PassThruClose(DeviceID=1) -> STATUS_NOERROR"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Calls, TraceOddCall, ::testing::ValuesIn(oddCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceTest, EmptyReadsOnAChannelAreOneLine) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0, filter = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    api.PassThruConnect(device, CAN, 0, 500000, &channel);
    PASSTHRU_MSG msg = MakeMessage(CAN, std::string(4, '\0'));
    api.PassThruStartMsgFilter(channel, PASS_FILTER, &msg, &msg, nullptr, &filter);
    SCONFIG loopback[] = {{LOOPBACK, 1}};
    SCONFIG_LIST list = {1, loopback};
    api.PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    for (int i = 0; i < 50; ++i) {
        unsigned long count = 1;
        ASSERT_EQ(api.PassThruReadMsgs(channel, &msg, &count, 0), ERR_BUFFER_EMPTY);
    }
    unsigned long count = 1;
    PASSTHRU_MSG frame = MakeMessage(CAN, std::string("\x00\x00\x07\xDF\x01\x02", 6));
    api.PassThruWriteMsgs(channel, &frame, &count, 0);
    api.PassThruReadMsgs(channel, &msg, &count, 0);
    api.PassThruClose(device);

    const std::string text = Contents(OnlyTrace("probe_tests") + ".txt");
    std::vector<std::string> reads;
    for (const std::string& line : Lines(text))
        if (line.find("PassThruReadMsgs(") != std::string::npos)
            reads.push_back(line);
    ASSERT_EQ(reads.size(), 2u) << text;
    EXPECT_NE(reads[0].find("-> ERR_BUFFER_EMPTY (0x10) NumMsgsRead=0 ["), std::string::npos);
    EXPECT_NE(reads[0].find(" x50 from "), std::string::npos) << reads[0];
    EXPECT_NE(reads[1].find("-> STATUS_NOERROR (0x00) NumMsgsRead=1 ["), std::string::npos);
}

// A call's duration is right whichever clock tells its end. Where reading
// the performance counter is a call into the system, as under Wine, the
// processor's cycles tell it once the trace has seen both counters keep
// pace for two spans of a twentieth of a second.
TEST_F(TraceTest, ACallsDurationIsRightOnceTheTraceHasRunAWhile) {
    SetEnvironmentVariableA("J2534_LOOPBACK_LATENCY_US", "20000");
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    SetEnvironmentVariableA("J2534_LOOPBACK_LATENCY_US", nullptr);
    ASSERT_EQ(api.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
    Sleep(1000);
    PASSTHRU_MSG msg = {};
    unsigned long count = 1;
    EXPECT_EQ(api.PassThruReadMsgs(channel, &msg, &count, 0), ERR_BUFFER_EMPTY);
    api.PassThruClose(device);

    const std::string text = Contents(OnlyTrace("probe_tests") + ".txt");
    const std::size_t read = text.find("PassThruReadMsgs(");
    ASSERT_NE(read, std::string::npos) << text;
    const std::size_t took = text.find(" [", read);
    ASSERT_NE(took, std::string::npos) << text;
    const long us = std::strtol(text.c_str() + took + 2, nullptr, 10);
    EXPECT_GE(us, 19980) << text.substr(read, 200);
    EXPECT_LE(us, 30000) << text.substr(read, 200);
}

// Where calls' moments are told from the processor's cycles, they agree
// with the performance counter, which the trace's other lines are read
// from, however long the trace has run: each call started, after the first
// one, as long after it as the test's own readings around them allow.
TEST_F(TraceTest, CallsStartWhenTheyWereMade) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    ASSERT_EQ(api.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
    struct Readings {
        LARGE_INTEGER before, after;
    };
    std::vector<Readings> writes(40);
    PASSTHRU_MSG frame = MakeMessage(CAN, std::string("\x00\x00\x07\xE0\x02\x10\x01", 7));
    for (Readings& write : writes) {
        unsigned long count = 1;
        QueryPerformanceCounter(&write.before);
        EXPECT_EQ(api.PassThruWriteMsgs(channel, &frame, &count, 0), STATUS_NOERROR);
        QueryPerformanceCounter(&write.after);
        Sleep(25);
    }
    api.PassThruClose(device);

    std::vector<double> starts;
    for (const std::string& line : Lines(Contents(OnlyTrace("probe_tests") + ".txt")))
        if (line.find("PassThruWriteMsgs(") != std::string::npos)
            starts.push_back(std::strtod(line.c_str(), nullptr));
    ASSERT_EQ(starts.size(), writes.size());
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const auto seconds = [&](const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
        return static_cast<double>(to.QuadPart - from.QuadPart) / frequency.QuadPart;
    };
    // The trace shows microseconds, and cycles tell a start to a microsecond
    // or two.
    constexpr double Slack = 3e-6;
    for (std::size_t i = 1; i < writes.size(); ++i) {
        const double after = starts[i] - starts[0];
        EXPECT_GE(after, seconds(writes[0].after, writes[i].before) - Slack) << "write " << i;
        EXPECT_LE(after, seconds(writes[0].before, writes[i].after) + Slack) << "write " << i;
    }
}

// The bytes the journal's segments take in the journal folder.
std::uint64_t JournalBytes() {
    std::uint64_t total = 0;
    for (const std::string& name : TraceTest::JournalFiles("*.journal-*")) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA((TraceTest::JournalsDir() + name).c_str(), GetFileExInfoStandard,
                                 &data))
            total += std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    }
    return total;
}

// One thread writing single frames, as fast as an adapter that returns at
// once lets it, for burstMs; the disk is said to be nearly full from
// limitAfterMs on (never when 0). What the burst saw of the journal and the
// close, and when the limit came in the trace's seconds.
struct Burst {
    std::uint64_t largestJournal = 0;
    ULONGLONG closeMs = 0;
    double limitAt = 0;
};

Burst WriteBurst(ULONGLONG burstMs, ULONGLONG limitAfterMs) {
    Burst burst;
    const DeviceLibrary probe = DeviceLibrary::FromPath(TraceTest::ProbePath());
    const J2534Functions& api = probe.Functions();
    const ULONGLONG start = GetTickCount64();
    unsigned long device = 0, channel = 0;
    EXPECT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    EXPECT_EQ(api.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
    PASSTHRU_MSG frame = {};
    frame.ProtocolID = CAN;
    frame.DataSize = 12;
    const unsigned char bytes[] = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x3E, 0x00};
    std::memcpy(frame.Data, bytes, sizeof bytes);
    bool limited = false;
    for (unsigned i = 0; GetTickCount64() - start < burstMs; ++i) {
        unsigned long count = 1;
        api.PassThruWriteMsgs(channel, &frame, &count, 0);
        if (i % 2048 != 0)
            continue;
        burst.largestJournal = std::max(burst.largestJournal, JournalBytes());
        if (limitAfterMs && !limited && GetTickCount64() - start >= limitAfterMs) {
            SetEnvironmentVariableA("BUSPEEK_PROBE_MIN_FREE_MB", "1000000000");
            burst.limitAt = (GetTickCount64() - start) / 1000.0;
            limited = true;
        }
    }
    const ULONGLONG closing = GetTickCount64();
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    burst.closeMs = GetTickCount64() - closing;
    SetEnvironmentVariableA("BUSPEEK_PROBE_MIN_FREE_MB", nullptr);
    return burst;
}

// Calls that come faster than the renderer takes them never grow the journal
// past its bound, and the close that follows waits only for what it holds.
TEST_F(TraceTest, CallsFasterThanTheRendererKeepTheJournalBoundedAndTheCloseShort) {
    const Burst burst = WriteBurst(3000, 0);
    EXPECT_LE(burst.largestJournal, 64u << 20);
    EXPECT_LT(burst.closeMs, 10000u) << "the close waited for a backlog without end";
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    const std::string log = Tail(OnlyTrace("probe_tests") + ".txt");
    EXPECT_NE(log.find("PassThruClose(DeviceID=1) -> STATUS_NOERROR"), std::string::npos);
}

// The free-space stop comes while the burst goes on, not once it is over.
TEST_F(TraceTest, TheFreeSpaceStopComesDuringABurst) {
    const Burst burst = WriteBurst(4000, 1500);
    EXPECT_LE(burst.largestJournal, 64u << 20);
    // The stop line is the last: what was recorded until then comes before it.
    const std::string log = Tail(OnlyTrace("probe_tests") + ".txt");
    const std::size_t stop = log.find("Recording stopped: less than 512 MB free");
    ASSERT_NE(stop, std::string::npos) << "no stop line";
    const std::size_t line = log.rfind('\n', stop) + 1;
    const double stoppedAt = std::stod(log.substr(line, stop - line));
    EXPECT_LT(stoppedAt - burst.limitAt, 1.5) << "limit at " << burst.limitAt;
}

} // namespace
