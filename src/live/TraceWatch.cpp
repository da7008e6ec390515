#include "live/TraceWatch.h"

#include "platform/FileHandle.h"
#include "platform/KernelHandle.h"
#include "platform/WidePath.h"

std::map<std::string, std::uint64_t> TraceSizes(const std::string& folder) {
    std::map<std::string, std::uint64_t> names;
    WIN32_FIND_DATAW found;
    const FindHandle search(FindFirstFileW(WidePath(folder + "*.pcapng").c_str(), &found));
    if (search.get() == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = Utf8(found.cFileName);
        if (name.size() > 7 && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names[name.substr(0, name.size() - 7)] =
                static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    } while (FindNextFileW(search.get(), &found));
    return names;
}

bool BeingWritten(const std::string& journals, const std::string& baseName) {
    WIN32_FIND_DATAW found;
    const FindHandle search(FindFirstFileW(WidePath(journals + baseName + ".*").c_str(), &found));
    if (search.get() == INVALID_HANDLE_VALUE)
        return false;
    do {
        const FileHandle file(CreateFileW(WidePath(journals + Utf8(found.cFileName)).c_str(),
                                          GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file && GetLastError() == ERROR_SHARING_VIOLATION)
            return true;
    } while (FindNextFileW(search.get(), &found));
    return false;
}
