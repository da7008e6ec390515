#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Where traces go: BUSPEEK_PROBE\Traces\ in the user's local application data
// folder, created with the user's own rights when missing; empty when it
// can't be had. Ends in a backslash.
std::string TraceFolder();

// Where the trace's working files go while it is written (its journal and
// table of calls in flight), and the left-behind ones that failed their
// checks: BUSPEEK_PROBE\Journals\, beside the trace folder, so that a
// technician who sends the trace folder sends finished traces only. Made
// when missing; empty when it can't be had. Ends in a backslash.
std::string JournalFolder();

// <yyyyMMdd-HHmmss>-<exe name>-<pid>, from the local time given.
std::string TraceName(const SYSTEMTIME& localTime);

// Recording stops below this much free space on the trace folder's volume.
constexpr std::uint64_t MinimumFreeBytes = 512ull << 20;
bool EnoughFreeSpace(const std::string& folder);
