#pragma once

#include <new>
#include <utility>

// A T built with the library and never destroyed. Applications may still call
// the exports while their process ends, from another library's detach, after
// this library's globals would have been destroyed: what the exports use
// lives to the very end. The storage itself has no destructor to run.
template <typename T> class Immortal {
public:
    template <typename... Args> explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &**this; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};
