#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the trace folders show of the traces being written.

// The captures in the trace folder, by name without ".pcapng", with the
// sizes the folder lists.
std::map<std::string, std::uint64_t> TraceSizes(const std::string& traces);

// Whether a process still writes the trace: it holds the trace's journal or
// its table of calls in flight, which it opens for no one else to read.
bool BeingWritten(const std::string& journals, const std::string& baseName);
