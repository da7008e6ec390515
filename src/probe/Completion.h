#pragma once

#include "probe/SrwLock.h"

#include <windows.h>

#include <cstdint>

// Calling threads ask that the trace files hold everything recorded so far;
// the renderer answers once they do.
class Completion {
public:
    // Asks, wakes the renderer and waits for the answer, at most timeoutMs.
    void AskAndWait(HANDLE wakeRenderer, DWORD timeoutMs) {
        SrwGuard guard(lock_);
        const std::uint64_t asked = ++asked_;
        SetEvent(wakeRenderer);
        while (done_ < asked)
            if (!SleepConditionVariableSRW(&changed_, lock_.Native(), timeoutMs, 0))
                return;
    }

    // The newest request not answered yet, or 0.
    std::uint64_t Pending() {
        SrwGuard guard(lock_);
        return done_ < asked_ ? asked_ : 0;
    }

    void Answer(std::uint64_t asked) {
        {
            SrwGuard guard(lock_);
            done_ = asked;
        }
        WakeAllConditionVariable(&changed_);
    }

private:
    SrwLock lock_;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    std::uint64_t asked_ = 0;
    std::uint64_t done_ = 0;
};
