#include "libinfo/FileVersion.h"
#include "libinfo/LibraryInfo.h"

#include "platform/Module.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The version-information block of one file, owned by one query.
struct VersionInfo {
    std::string path;
    DWORD size = 0;
    std::vector<BYTE> buffer;
};

bool LoadVersionInfo(VersionInfo& info) {
    info.size = GetFileVersionInfoSizeA(info.path.c_str(), &info.size);
    if (info.size == 0)
        return true;
    info.buffer.resize(info.size);
    return GetFileVersionInfoA(info.path.c_str(), 0, info.size, info.buffer.data()) != FALSE;
}

// A value found in the block, or nothing when the block lacks it. A damaged
// block may report a value reaching beyond its end, which is cut off there.
std::string QueryValue(const VersionInfo& info, const char* subBlock) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.buffer.data(), subBlock, &value, &length) || value == nullptr)
        return {};
    const auto begin = reinterpret_cast<std::uintptr_t>(info.buffer.data());
    const auto at = reinterpret_cast<std::uintptr_t>(value);
    if (at < begin || at >= begin + info.buffer.size())
        return {};
    const std::size_t available = begin + info.buffer.size() - at;
    return std::string(static_cast<const char*>(value), length < available ? length : available);
}

std::string QueryVersionValue(const VersionInfo& info, const char* name) {
    if (info.size == 0)
        return {};
    const std::string translation = QueryValue(info, "\\VarFileInfo\\Translation");
    if (translation.size() < sizeof(DWORD))
        return {};
    DWORD languageAndCodePage = 0;
    std::memcpy(&languageAndCodePage, translation.data(), sizeof languageAndCodePage);
    char table[16];
    std::snprintf(table, sizeof table, "%04X%04X",
                  static_cast<unsigned>(LOWORD(languageAndCodePage)),
                  static_cast<unsigned>(HIWORD(languageAndCodePage)));
    const std::string subBlock = std::string("\\StringFileInfo\\") + table + "\\" + name;
    const std::string value = QueryValue(info, subBlock.c_str());
    return value.substr(0, value.find('\0'));
}

} // namespace

std::string ReadFileVersion(const std::string& path) {
    try {
        VersionInfo info;
        info.path = path;
        if (!LoadVersionInfo(info))
            return {};
        return QueryVersionValue(info, "FileVersion").substr(0, 255);
    } catch (...) {
        return {}; // a block too large to hold, say: the version is simply unknown
    }
}

std::string MyVersion() {
    try {
        return ReadFileVersion(ExecutableDirectory() + "PXM61907.dll");
    } catch (...) {
        return {};
    }
}
