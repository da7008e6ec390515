#pragma once

#include <cstddef>

// Whether the code just before end ends in one of the call instructions of
// 32-bit x86 that compilers emit (direct, through memory, through a
// register), so that end is such a call's return address. before: how many
// bytes before end may be read.
bool FollowsCall(const unsigned char* end, std::size_t before);
