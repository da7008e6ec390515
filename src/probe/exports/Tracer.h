#pragma once

#include <cstdint>
#include <string>

class CallTable;
class Journal;

// This process's trace. It starts at the first PassThruOpen; a thread of its
// own renders the journal into the trace files within a second, after it
// has completed the traces that ended processes left behind.

// The journal calls are recorded in, or null while nothing is recorded.
Journal* ActiveJournal() noexcept;
// The table of calls inside the adapter, under the same conditions.
CallTable* ActiveCallTable() noexcept;

// Starts the trace unless it runs: adapter and library name what is traced
// (or what went wrong finding it); the trace's clock starts at startTicks.
void StartTrace(const std::string& adapter, const std::string& library,
                std::int64_t startTicks) noexcept;

// A line of the library's own in the trace, at this moment.
void RecordNote(const std::string& text) noexcept;

// Counts the devices open through this library. When the last one closes,
// and after any call made while none is open, the trace files hold every
// call before this returns: an application that is done finds its trace whole.
void DeviceOpened() noexcept;
void DeviceClosed() noexcept;
void CallRecorded() noexcept;
// Frees a returned call's place in the table of calls in flight.
void CallReturned(int& heldSlot) noexcept;
