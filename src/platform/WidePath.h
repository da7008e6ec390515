#pragma once

#include <windows.h>

#include <string>

// The trace's paths are kept as UTF-8 and handed to the system's wide
// functions: a user profile or a program name outside the ANSI code page
// must not turn tracing off.
inline std::wstring WidePath(const std::string& utf8) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

inline std::string Utf8(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.pop_back(); // the terminating zero
    return utf8;
}

// A module's full path, or "" when it can't be had.
inline std::string ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH * 2] = L"";
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? Utf8(path) : std::string();
}
