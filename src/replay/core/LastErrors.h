#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// The error text GetLastError gives on each thread. Thread pools come and
// go: past a bound, the thread that set its text longest ago makes way.
class LastErrors {
public:
    explicit LastErrors(std::size_t most) : most_(most) {}

    void Set(std::uint32_t thread, const std::string& text);
    std::string Of(std::uint32_t thread) const;

private:
    struct Text {
        std::uint64_t serial;
        std::string text;
    };
    const std::size_t most_;
    std::uint64_t serial_ = 0;
    std::map<std::uint32_t, Text> texts_;
    std::map<std::uint64_t, std::uint32_t> threadsBySerial_; // oldest first
};
