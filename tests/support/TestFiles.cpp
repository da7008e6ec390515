#include "TestFiles.h"

#include <stdexcept>

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what + " failed: " + std::to_string(GetLastError()));
}

struct File {
    HANDLE handle;
    ~File() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

} // namespace

void SetLocalWriteTime(const std::string& path, const SYSTEMTIME& local) {
    FILETIME localTime;
    FILETIME utc;
    Check(SystemTimeToFileTime(&local, &localTime) != FALSE, "SystemTimeToFileTime");
    Check(LocalFileTimeToFileTime(&localTime, &utc) != FALSE, "LocalFileTimeToFileTime");
    const File file = {CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    Check(file.handle != INVALID_HANDLE_VALUE, "opening " + path + " to set its time");
    Check(SetFileTime(file.handle, nullptr, nullptr, &utc) != FALSE, "SetFileTime");
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return std::string(full, length < MAX_PATH ? length : 0);
}
