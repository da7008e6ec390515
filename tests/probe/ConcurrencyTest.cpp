// Several threads at once, reading and writing on two channels: through the
// device they get what they get from the adapter directly.

#include "Session.h"
#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one thread saw, without the adapter's timestamps (the threads share
// its clock, so those depend on the interleaving).
std::string Seen(long result, unsigned long count, const PASSTHRU_MSG* msgs) {
    std::string text = std::to_string(result) + "/" + std::to_string(count);
    for (unsigned long i = 0; msgs && result == STATUS_NOERROR && i < count; ++i) {
        text += " [" + std::to_string(msgs[i].RxStatus) + ":";
        for (unsigned long b = 0; b < msgs[i].DataSize; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", msgs[i].Data[b]);
            text += hex;
        }
        text += "]";
    }
    return text + "\n";
}

std::string Exchange(const J2534Functions& api, unsigned long channel, const PASSTHRU_MSG& out,
                     unsigned long wanted) {
    PASSTHRU_MSG write = out;
    unsigned long count = 1;
    std::string text = Seen(api.PassThruWriteMsgs(channel, &write, &count, 0), count, nullptr);
    std::vector<PASSTHRU_MSG> in(wanted);
    count = wanted;
    return text + Seen(api.PassThruReadMsgs(channel, in.data(), &count, 0), count, in.data());
}

struct Channels {
    unsigned long device = 0, can = 0, iso = 0;
};

Channels OpenTwoChannels(const J2534Functions& api) {
    Channels c;
    api.PassThruOpen(nullptr, &c.device);
    api.PassThruConnect(c.device, CAN, 0, 500000, &c.can);
    api.PassThruConnect(c.device, ISO15765, 0, 500000, &c.iso);
    PASSTHRU_MSG any = MakeMessage(CAN, std::string(4, '\0'));
    unsigned long filter = 0;
    api.PassThruStartMsgFilter(c.can, PASS_FILTER, &any, &any, nullptr, &filter);
    SCONFIG loopback[] = {{LOOPBACK, 1}};
    SCONFIG_LIST list = {1, loopback};
    api.PassThruIoctl(c.can, SET_CONFIG, &list, nullptr);
    PASSTHRU_MSG mask = MakeMessage(ISO15765, "\xFF\xFF\xFF\xFF");
    PASSTHRU_MSG response = MakeMessage(ISO15765, std::string("\x00\x00\x07\xE8", 4));
    PASSTHRU_MSG request = MakeMessage(ISO15765, std::string("\x00\x00\x07\xE0", 4));
    api.PassThruStartMsgFilter(c.iso, FLOW_CONTROL_FILTER, &mask, &response, &request, &filter);
    return c;
}

// Runs the three threads' work at once and returns what each saw.
std::vector<std::string> RunThreads(const J2534Functions& api) {
    const Channels c = OpenTwoChannels(api);
    std::vector<std::string> seen(3);
    std::vector<std::function<void()>> work = {
        [&] {
            for (int i = 0; i < 300; ++i) {
                const std::string frame = std::string("\x00\x00\x01", 3) +
                                          static_cast<char>(i % 8) + static_cast<char>(i);
                seen[0] += Exchange(api, c.can, MakeMessage(CAN, frame), 2);
            }
        },
        [&] {
            const char* requests[] = {"\x22\xF1\x90", "\x10\x03", "\x3E\x00", "\x22\x01\x02"};
            for (int i = 0; i < 200; ++i) {
                const std::string uds = std::string("\x00\x00\x07\xE0", 4) + requests[i % 4];
                seen[1] += Exchange(api, c.iso, MakeMessage(ISO15765, uds), 2);
            }
        },
        [&] {
            for (int i = 0; i < 300; ++i) {
                unsigned long millivolts = 0;
                SCONFIG rate[] = {{DATA_RATE, 0}};
                SCONFIG_LIST list = {1, rate};
                seen[2] +=
                    std::to_string(api.PassThruIoctl(c.device, READ_VBATT, nullptr, &millivolts)) +
                    "/" + std::to_string(millivolts) + " " +
                    std::to_string(api.PassThruIoctl(c.iso, GET_CONFIG, &list, nullptr)) + "/" +
                    std::to_string(rate[0].Value) + "\n";
            }
        },
    };
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& job : work)
        threads.emplace_back([&ready, &job, count = static_cast<int>(work.size())] {
            ++ready;
            while (ready < count)
                std::this_thread::yield();
            job();
        });
    for (auto& thread : threads)
        thread.join();
    api.PassThruClose(c.device);
    return seen;
}

TEST_F(ProbeTest, ThreadsReadingAndWritingOnTwoChannelsSeeWhatTheAdapterGives) {
    const DeviceLibrary loopback = DeviceLibrary::FromPath(TestsDir() + "J2534Loopback.dll");
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const std::vector<std::string> direct = RunThreads(loopback.Functions());
    const std::vector<std::string> traced = RunThreads(probe.Functions());
    EXPECT_EQ(traced, direct);
    EXPECT_NE(direct[1].find("62F190575657"), std::string::npos) << direct[1];
}

TEST_F(TraceTest, EveryCallOfEveryThreadIsRecordedOnceInItsOrder) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    RunThreads(probe.Functions());
    const std::vector<std::string> lines = Lines(Contents(OnlyTrace("probe_tests") + ".txt"));
    const auto count = [&lines](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&part](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("PassThruWriteMsgs(ChannelID=11,"), 300);
    EXPECT_EQ(count("PassThruReadMsgs(ChannelID=11,"), 300);
    EXPECT_EQ(count("PassThruWriteMsgs(ChannelID=12,"), 200);
    EXPECT_EQ(count("PassThruReadMsgs(ChannelID=12,"), 200);
    EXPECT_EQ(count("IoctlID=READ_VBATT) -> STATUS_NOERROR (0x00) READ_VBATT=12.600 V"), 300);
    EXPECT_EQ(count("IoctlID=GET_CONFIG) -> STATUS_NOERROR (0x00) DATA_RATE=500000"), 300);
    // The CAN thread's frames, in the order it wrote them.
    std::vector<std::string> frames;
    for (const std::string& line : lines)
        if (line.find(" TX CAN ") != std::string::npos)
            frames.push_back(line.substr(line.find(" ID=") + 1));
    ASSERT_EQ(frames.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        char expected[24];
        std::snprintf(expected, sizeof expected, "ID=%03X Data=%02X", 0x100 + i % 8, i % 256);
        EXPECT_EQ(frames[i], expected) << "frame " << i;
    }
}

TEST_F(ProbeTest, TwoThreadsOpeningAtOnceLoadTheAdapterOnce) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    std::atomic<int> ready{0};
    long results[2] = {-1, -1};
    unsigned long devices[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            results[i] = probe.Functions().PassThruOpen(nullptr, &devices[i]);
        });
    for (auto& thread : threads)
        thread.join();
    // One adapter: it gave its one device to one of them.
    std::sort(std::begin(results), std::end(results));
    EXPECT_EQ(results[0], STATUS_NOERROR);
    EXPECT_EQ(results[1], ERR_DEVICE_IN_USE);
    EXPECT_EQ(GetModuleHandleA((TestsDir() + "J2534Loopback.dll").c_str()) != nullptr, true);
    probe.Functions().PassThruClose(1);
}

// Each last close completes the trace files and starts the journal afresh,
// while other threads' records are being written.
TEST_F(TraceTest, ThreadsCallingWhileTheDeviceClosesAndReopensAreAllRecorded) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    constexpr int Cycles = 150;
    std::atomic<bool> opened{false};
    std::atomic<bool> cycling{true};
    std::thread opener([&] {
        for (int i = 0; i < Cycles; ++i) {
            unsigned long device = 0, channel = 0;
            api.PassThruOpen(nullptr, &device);
            opened = true;
            api.PassThruConnect(device, CAN, 0, 500000, &channel);
            api.PassThruClose(device);
        }
        cycling = false;
    });
    std::atomic<std::size_t> calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            while (!opened)
                std::this_thread::yield();
            char firmware[80], dll[80], version[80];
            while (cycling) {
                api.PassThruReadVersion(1, firmware, dll, version);
                ++calls;
            }
        });
    opener.join();
    for (auto& caller : callers)
        caller.join();
    EXPECT_GT(calls, 0u);
    const std::string text = Contents(OnlyTrace("probe_tests") + ".txt");
    const auto count = [&text](const std::string& part) { return Occurrences(text, part); };
    EXPECT_EQ(count("PassThruOpen("), static_cast<std::size_t>(Cycles));
    EXPECT_EQ(count("PassThruClose("), static_cast<std::size_t>(Cycles));
    EXPECT_EQ(count("PassThruReadVersion("), calls.load());
    EXPECT_EQ(text.find("passed over"), std::string::npos);
}

} // namespace
