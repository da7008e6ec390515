#pragma once

#include <windows.h>

#include <cstddef>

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
        if (index_ < TebSlots)
            return TebSlot();
        if (index_ == TLS_OUT_OF_INDEXES)
            return nullptr;
        const DWORD lastError = GetLastError();
        void* value = TlsGetValue(index_);
        SetLastError(lastError);
        return value;
    }
    void Set(void* value) const noexcept {
        if (index_ < TebSlots) {
            TebSlot() = value;
            return;
        }
        if (index_ == TLS_OUT_OF_INDEXES)
            return;
        const DWORD lastError = GetLastError();
        TlsSetValue(index_, value);
        SetLastError(lastError);
    }

private:
    // The first 64 slots live in the thread's environment block, where
    // TlsGetValue reads them too (and then clears the last error).
    static constexpr DWORD TebSlots = 64;
#if defined(__x86_64__)
    static constexpr std::size_t TebSlotsOffset = 0x1480;
#else
    static constexpr std::size_t TebSlotsOffset = 0xE10;
#endif
    // The block's own address, from its self pointer.
    static char* Teb() noexcept {
        char* teb;
#if defined(__x86_64__)
        __asm__("movq %%gs:0x30, %0" : "=r"(teb));
#else
        __asm__("movl %%fs:0x18, %0" : "=r"(teb));
#endif
        return teb;
    }
    void*& TebSlot() const noexcept {
        return reinterpret_cast<void**>(Teb() + TebSlotsOffset)[index_];
    }

    const DWORD index_;
};
