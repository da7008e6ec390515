#pragma once

#include <string>

// How the adapter's process ended: when ("in a call", "after a damaged
// reply"; empty when it just ended), and the fault it told or its exit code.
struct HostEnding {
    std::string when;
    std::string fault;
};

// For the trace: "The adapter's process ended in a call: access violation
// (0xC0000005) writing address 0x0 at vci.dll+0x1A2B".
std::string HostEndedText(const HostEnding& ending);
// For the application, within a J2534 error text, what happened, the code
// and where first: "BUSPEEK_PROBE: the adapter's process ended in a call:
// 0xC0000005 at vci.dll+0x1A2B".
std::string HostEndedBrief(const HostEnding& ending);
