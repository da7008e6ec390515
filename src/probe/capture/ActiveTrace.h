#pragma once

class CallTable;
class Journal;

// The trace that runs now, as the calls recording into it see it. The
// exports start and stop it (see Tracer.h); the capture only writes into it.

// The journal calls are recorded in, or null while nothing is recorded:
// before the trace starts, once recording stopped, and while the process ends.
Journal* ActiveJournal() noexcept;
// The table of calls inside the adapter, under the same conditions.
CallTable* ActiveCallTable() noexcept;
// Frees a returned call's place in the table of calls in flight.
void CallReturned(int& heldSlot) noexcept;
// Said once a call's return is in the journal: the trace then does what it
// was given to do (SetAfterCallRecorded).
void CallRecorded() noexcept;

// The tracer's side. The journal, or null once recording stopped; the
// table, once and for good; what follows each call's record.
void SetActiveJournal(Journal* journal) noexcept;
void SetActiveCallTable(CallTable* calls) noexcept;
void SetAfterCallRecorded(void (*after)() noexcept) noexcept;
// From now on, a process that has begun to end records nothing: its other
// threads are gone, the renderer among them, possibly inside a lock.
void WatchProcessEnd() noexcept;
