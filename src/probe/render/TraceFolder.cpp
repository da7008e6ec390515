#include "probe/render/TraceFolder.h"

#include "platform/WidePath.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string LocalAppData() {
    PWSTR wide = nullptr;
    std::string path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &wide)))
        path = Utf8(wide);
    CoTaskMemFree(wide);
    return path;
}

bool MakeFolder(const std::string& path) {
    return CreateDirectoryW(WidePath(path).c_str(), nullptr) ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

std::string ExeName() {
    std::string name = ModulePath(nullptr);
    name = name.substr(name.find_last_of("\\/:") + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

// BUSPEEK_PROBE\<name>\ in the user's local application data, made if missing.
std::string ProductSubfolder(const char* name) {
    const std::string base = LocalAppData();
    if (base.empty())
        return {};
    const std::string product = base + "\\BUSPEEK_PROBE";
    const std::string folder = product + "\\" + name;
    return MakeFolder(product) && MakeFolder(folder) ? folder + "\\" : std::string();
}

} // namespace

std::string TraceFolder() {
    return ProductSubfolder("Traces");
}

std::string JournalFolder() {
    return ProductSubfolder("Journals");
}

std::string TraceName(const SYSTEMTIME& t) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return std::string(stamp) + "-" + ExeName() + "-" + std::to_string(GetCurrentProcessId());
}

bool EnoughFreeSpace(const std::string& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(WidePath(folder).c_str(), &available, nullptr, nullptr))
        return true; // unknown: don't stop on a guess
    std::uint64_t minimum = MinimumFreeBytes;
    // Lets the tests reach the limit without filling a disk.
    char text[32];
    if (GetEnvironmentVariableA("BUSPEEK_PROBE_MIN_FREE_MB", text, sizeof text))
        minimum = std::strtoull(text, nullptr, 10) << 20;
    return available.QuadPart >= minimum;
}
