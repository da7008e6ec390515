#pragma once

#include <string>
#include <vector>

// What the trace folders show of the traces being written.

// The names of the captures in the trace folder, without ".pcapng".
std::vector<std::string> TraceNames(const std::string& traces);

// Whether a process still writes the trace: it holds the trace's journal or
// its table of calls in flight, which it opens for no one else to read.
bool BeingWritten(const std::string& journals, const std::string& baseName);
