#pragma once

#include <windows.h>

// One pointer-sized value per thread, in a slot of the system's own
// thread-local storage. The runtime's emulated thread_local frees its storage
// at the library's detach, while applications may still call in from another
// library's cleanup; a system slot stays valid to the end of the process. The
// slot is never freed, and reading or writing it leaves the thread's last
// error as the application left it.
class ThreadValue {
public:
    ThreadValue() noexcept : index_(TlsAlloc()) {}
    ThreadValue(const ThreadValue&) = delete;
    ThreadValue& operator=(const ThreadValue&) = delete;

    explicit operator bool() const { return index_ != TLS_OUT_OF_INDEXES; }

    void* Get() const noexcept {
        if (index_ == TLS_OUT_OF_INDEXES)
            return nullptr;
        const DWORD lastError = GetLastError();
        void* value = TlsGetValue(index_);
        SetLastError(lastError);
        return value;
    }
    void Set(void* value) const noexcept {
        if (index_ == TLS_OUT_OF_INDEXES)
            return;
        const DWORD lastError = GetLastError();
        TlsSetValue(index_, value);
        SetLastError(lastError);
    }

private:
    const DWORD index_;
};
