#pragma once

#include <algorithm>
#include <string>

// A trace's base name, <yyyyMMdd-HHmmss>-<program>-<process ID>, in its
// parts; false for a name that is not one. The program may hold dashes.
inline bool SplitTraceName(const std::string& base, std::string& program, std::string& processId) {
    const auto digits = [&base](std::size_t from, std::size_t count) {
        return count != 0 && base.size() >= from + count &&
               std::all_of(base.begin() + from, base.begin() + from + count,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t dash = base.rfind('-');
    if (!digits(0, 8) || base.size() < 16 || base[8] != '-' || !digits(9, 6) || base[15] != '-' ||
        dash == std::string::npos || dash <= 16 || !digits(dash + 1, base.size() - dash - 1))
        return false;
    program = base.substr(16, dash - 16);
    processId = base.substr(dash + 1);
    return true;
}
