#pragma once

#include "platform/LockGuard.h"

#include <windows.h>

// A slim reader/writer lock used as a plain mutex. The shipped 32-bit build
// has no std::mutex (no C++ thread library), and needs no initialisation at
// load time.
class SrwLock {
public:
    SrwLock() = default;
    SrwLock(const SrwLock&) = delete;
    SrwLock& operator=(const SrwLock&) = delete;

    void Lock() { AcquireSRWLockExclusive(&lock_); }
    void Unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* Native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

using SrwGuard = LockGuard<SrwLock>;
