// How a session ends: a plugin-like library closes the device from its own
// detach while the process ends, after this library was detached; or the
// adapter is unplugged before the close.

#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

struct DetachClose {
    std::string result;
    unsigned long ms = 0;
};

DetachClose CloseSeen(const std::string& transcript) {
    std::smatch found;
    static const std::regex line(R"(detach close: result=(-?\d+) ms=(\d+))");
    if (!std::regex_search(transcript, found, line))
        return {};
    return {found[1], std::stoul(found[2])};
}

TEST_F(TraceTest, ACloseFromAnotherLibrarysDetachIsForwardedWithoutWaiting) {
    const std::string direct = RunClient(LoopbackArgument() + " --close-at-exit");
    const std::string traced = RunClient(DeviceArgument() + " --close-at-exit");
    EXPECT_NE(traced.find("opened: 0"), std::string::npos) << traced;
    const DetachClose expected = CloseSeen(direct);
    const DetachClose seen = CloseSeen(traced);
    ASSERT_FALSE(expected.result.empty()) << direct;
    EXPECT_EQ(seen.result, expected.result) << traced;
    // A wait for the trace would last until its 30 s limit.
    EXPECT_LT(seen.ms, 10000u);

    // What the process recorded is in its trace, now or once the next
    // process has completed it.
    RunClient(DeviceArgument() + " --linger");
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    std::size_t withConnect = 0;
    for (const std::string& name : Files("*-j2534_client-*.txt"))
        withConnect +=
            Contents(name).find("PassThruConnect(DeviceID=1, ProtocolID=CAN") != std::string::npos;
    EXPECT_EQ(withConnect, 2u);
}

// An adapter unplugged before the close fails it, but the device is gone:
// the trace is complete all the same.
TEST_F(TraceTest, ACloseThatFailsBecauseTheAdapterIsGoneCompletesTheTrace) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0, channel = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    api.PassThruConnect(device, CAN, 0, 500000, &channel);
    SetEnvironmentVariableA("J2534_LOOPBACK_UNPLUGGED", "1");
    const long closed = api.PassThruClose(device);
    SetEnvironmentVariableA("J2534_LOOPBACK_UNPLUGGED", nullptr);
    EXPECT_EQ(closed, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    EXPECT_NE(Contents(OnlyTrace("probe_tests") + ".txt")
                  .find("PassThruClose(DeviceID=1) -> ERR_DEVICE_NOT_CONNECTED"),
              std::string::npos);
}

} // namespace
