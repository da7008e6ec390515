#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// printf into a string, for the log's short pieces: at most 255 characters.
inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
