#pragma once

#include <windows.h>

#include <vector>

// Frames over one direction of an anonymous pipe: a 32-bit length, then the
// bytes. A length beyond the channel's largest frame is the other side's
// fault: the read fails rather than believe it.

bool WriteFrame(HANDLE pipe, const std::vector<unsigned char>& frame);
// False when the pipe broke (the other side ended) or the frame can't be one.
bool ReadFrame(HANDLE pipe, std::vector<unsigned char>& frame);
