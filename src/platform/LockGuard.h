#pragma once

// Holds a lock (anything with Lock and Unlock) for a scope.
template <typename Lock> class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.Lock(); }
    ~LockGuard() { lock_.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};
