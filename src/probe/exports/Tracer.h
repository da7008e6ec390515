#pragma once

#include <cstdint>
#include <string>

// This process's trace. It starts at the first PassThruOpen; a thread of its
// own renders the journal into the trace files within a second, after it
// has completed the traces that ended processes left behind. The calls
// record into it through capture/ActiveTrace.h.

// Starts the trace unless it runs: adapter and library name what is traced
// (or what went wrong finding it); the trace's clock starts at startTicks.
void StartTrace(const std::string& adapter, const std::string& library,
                std::int64_t startTicks) noexcept;

// A line of the library's own in the trace, at this moment; inCall when the
// calling thread is inside a call that the line is about.
void RecordNote(const std::string& text, bool inCall = false) noexcept;

// Counts the devices open through this library. When the last one closes,
// and after any call recorded while none is open, the trace files hold every
// call before it returns: an application that is done finds its trace whole.
void DeviceOpened() noexcept;
void DeviceClosed() noexcept;
