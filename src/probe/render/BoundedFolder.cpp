#include "probe/render/BoundedFolder.h"

#include "probe/render/TraceFiles.h"
#include "probe/render/core/TraceFolderBound.h"
#include "platform/KernelHandle.h"
#include "platform/WidePath.h"

#include <vector>

namespace {

std::vector<FolderFile> Listing(const std::string& folder, const char* pattern = "*") {
    std::vector<FolderFile> files;
    WIN32_FIND_DATAW found;
    const FindHandle search(FindFirstFileW(WidePath(folder + pattern).c_str(), &found));
    if (!search)
        return files;
    do {
        const bool regular =
            !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        files.push_back({Utf8(found.cFileName),
                         static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow,
                         regular});
    } while (FindNextFileW(search.get(), &found));
    return files;
}

// Every file in journals, and the journals an earlier release kept in the
// trace folder itself.
std::vector<std::string> WorkingFiles(const std::string& traces, const std::string& journals) {
    std::vector<std::string> names;
    for (const auto& [folder, pattern] :
         {std::pair{journals, "*"}, {traces, "*.journal-*"}, {traces, "*.calls"}})
        for (const FolderFile& file : Listing(folder, pattern))
            names.push_back(file.name);
    return names;
}

// Opened for deletion with no sharing: this fails while any process has the
// file open, its own writer or a reader such as the live capture.
FileHandle OpenAlone(const std::string& path) {
    FileHandle file(CreateFileW(WidePath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file && !PlainFile(file))
        file.reset();
    return file;
}

// Both files or neither: they are held alone before either is marked.
bool RemoveTrace(const std::string& base) {
    const FileHandle text = OpenAlone(base + ".txt");
    const FileHandle pcap = text ? OpenAlone(base + ".pcapng") : FileHandle();
    if (!pcap)
        return false;
    FILE_DISPOSITION_INFO remove = {TRUE};
    if (!SetFileInformationByHandle(text.get(), FileDispositionInfo, &remove, sizeof remove))
        return false;
    if (SetFileInformationByHandle(pcap.get(), FileDispositionInfo, &remove, sizeof remove))
        return true;
    remove.DeleteFile = FALSE;
    SetFileInformationByHandle(text.get(), FileDispositionInfo, &remove, sizeof remove);
    return false;
}

} // namespace

void KeepTraceFolderWithin(const std::string& traces, const std::string& journals,
                           std::uint64_t limit) {
    std::vector<StoredTrace> stored = StoredTraces(Listing(traces));
    if (TotalSize(stored) <= limit)
        return;
    MarkJournaled(stored, WorkingFiles(traces, journals));
    // A trace that can't be removed now is in use: the choice is made again
    // without it, at most once for each trace.
    for (bool again = true; again;) {
        again = false;
        for (const std::size_t i : TracesToRemove(stored, limit)) {
            if (RemoveTrace(traces + stored[i].baseName)) {
                stored[i].size = 0;
                stored[i].inUse = true; // gone: not chosen again
                continue;
            }
            stored[i].inUse = true;
            again = true;
            break;
        }
    }
}
