#pragma once

#include "platform/SrwLock.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

// Calling threads ask that the trace files hold everything recorded so far;
// the renderer answers once they do.
class Completion {
public:
    // Asks, wakes the renderer and waits for the answer, at most timeoutMs and
    // only while the renderer's thread lives: a process that is ending has
    // lost it, and nothing would answer.
    void AskAndWait(HANDLE wakeRenderer, HANDLE renderer, DWORD timeoutMs) {
        constexpr DWORD LookEveryMs = 50;
        SrwGuard guard(lock_);
        const std::uint64_t asked = ++asked_;
        SetEvent(wakeRenderer);
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (done_ < asked && WaitForSingleObject(renderer, 0) == WAIT_TIMEOUT) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return;
            SleepConditionVariableSRW(
                &changed_, lock_.Native(),
                static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, LookEveryMs)), 0);
        }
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
