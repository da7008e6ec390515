#pragma once

#include "platform/LockGuard.h"

#include <windows.h>

// A critical section used as a plain mutex, for a lock taken on every
// traced call: free, it is taken and let go with one interlocked operation
// each, where Wine's slim lock also looks for threads to wake on every
// release, at three times the cost. Made at run time, not at load time.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

using CriticalGuard = LockGuard<CriticalSection>;
