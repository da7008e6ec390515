// Times round trips (one CAN frame written, its echo read) through
// PXM61907.dll against the same calls made on the loopback adapter directly,
// in the same run, at no adapter latency and at 50 us per call.

#include "DeviceLibrary.h"
#include "Session.h"
#include "passthru/DeviceEntry.h"
#include "platform/Module.h"
#include "support/TestRegistry.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string LoopbackName = "ORVELD Bench - LOOPBACK";

std::string Dir() {
    return ExecutableDirectory();
}

void Register() {
    const std::string adapterKey = std::string(DeviceListKey) + "\\" + LoopbackName;
    testreg::CreateKey(adapterKey);
    testreg::SetValue(adapterKey, "FunctionLibrary",
                      testreg::Sz(Dir() + "..\\tests\\J2534Loopback.dll"));
    testreg::CreateKey(OwnKeyPath);
    testreg::SetValue(OwnKeyPath, "TraceAdapter", testreg::Sz(LoopbackName));
}

struct CanChannel {
    const J2534Functions& api;
    unsigned long device = 0;
    unsigned long channel = 0;

    explicit CanChannel(const J2534Functions& functions) : api(functions) {
        api.PassThruOpen(nullptr, &device);
        api.PassThruConnect(device, CAN, 0, 500000, &channel);
        PASSTHRU_MSG any = MakeMessage(CAN, std::string(4, '\0'));
        unsigned long filter = 0;
        api.PassThruStartMsgFilter(channel, PASS_FILTER, &any, &any, nullptr, &filter);
        SCONFIG loopback[] = {{LOOPBACK, 1}};
        SCONFIG_LIST list = {1, loopback};
        api.PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    }
    ~CanChannel() { api.PassThruClose(device); }
};

// Microseconds per round trip over count round trips of one session.
double RoundTripUs(const J2534Functions& api, int count) {
    CanChannel can(api);
    PASSTHRU_MSG frame = MakeMessage(CAN, std::string("\x00\x00\x01\x23\x01\x02\x03\x04", 8));
    PASSTHRU_MSG echo;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        unsigned long written = 1, read = 1;
        api.PassThruWriteMsgs(can.channel, &frame, &written, 0);
        if (api.PassThruReadMsgs(can.channel, &echo, &read, 0) != STATUS_NOERROR || read != 1)
            std::printf("warning: no echo\n");
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
               .count() /
           count;
}

void RoundTrips(const J2534Functions& direct, const J2534Functions& ours, int latencyUs) {
    SetEnvironmentVariableA("J2534_LOOPBACK_LATENCY_US", std::to_string(latencyUs).c_str());
    const int count = latencyUs == 0 ? 50000 : 4000;
    // Alternating sessions, best of each: the least disturbed by the rest of the machine.
    double bestDirect = 1e300, bestOurs = 1e300;
    for (int run = 0; run < 7; ++run) {
        bestDirect = std::min(bestDirect, RoundTripUs(direct, count));
        bestOurs = std::min(bestOurs, RoundTripUs(ours, count));
    }
    std::printf("probe_roundtrip adapter_latency_us=%d ours_us=%.3f direct_us=%.3f ratio=%.3f "
                "added_ns_per_call=%.0f\n",
                latencyUs, bestOurs, bestDirect, bestOurs / bestDirect,
                (bestOurs - bestDirect) * 1000 / 2);
}

} // namespace

int main() {
    Register();
    const DeviceLibrary direct = DeviceLibrary::FromPath(Dir() + "..\\tests\\J2534Loopback.dll");
    const DeviceLibrary ours = DeviceLibrary::FromPath(Dir() + "PXM61907.dll");
    if (!direct || !ours) {
        std::printf("probe_roundtrip: the libraries are missing\n");
        return 1;
    }
    for (int latency : {0, 50})
        RoundTrips(direct.Functions(), ours.Functions(), latency);
    testreg::DeleteTree(OwnKeyPath);
    testreg::DeleteTree(DeviceListKey);
    return 0;
}
