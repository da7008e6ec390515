#include "replay/RecordingFile.h"

#include "j2534/J2534.h"

namespace {

bool SizeAndTime(HANDLE file, std::uint64_t& size, FILETIME& written) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    written = info.ftLastWriteTime;
    return true;
}

} // namespace

RecordingFile::RecordingFile(FileHandle file, const std::wstring& path)
    : file_(std::move(file)), path_(path) {
    SizeAndTime(file_.get(), size_, written_);
}

std::unique_ptr<RecordingFile> RecordingFile::Open(const std::wstring& path, std::string& why) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                  ? "was not found"
                  : "can't be read (error " + std::to_string(error) + ")";
        return nullptr;
    }
    std::uint64_t size = 0;
    FILETIME written;
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !SizeAndTime(file.get(), size, written)) {
        why = "is not a file";
        return nullptr;
    }
    if (size == 0) {
        why = "is empty";
        return nullptr;
    }
    return std::unique_ptr<RecordingFile>(new RecordingFile(std::move(file), path));
}

std::size_t RecordingFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(file_.get(), buffer, wanted, &got, &at))
        return 0;
    return got;
}

bool RecordingFile::Unchanged() const {
    FileHandle now(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    std::uint64_t size = 0;
    FILETIME written;
    return now && SizeAndTime(now.get(), size, written) && size == size_ &&
           CompareFileTime(&written, &written_) == 0;
}

std::string ShownName(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const int size = WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string shown(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), shown.data(),
                            size, nullptr, nullptr);
    return shown;
}

std::string FittedProblem(const std::wstring& path, const std::string& why) {
    std::string name = ShownName(path);
    const std::size_t room = PassThruTextSize - 1;
    if (name.size() + 1 + why.size() > room && why.size() + 5 < room) {
        const std::size_t keep = room - why.size() - 4;
        name = name.substr(0, keep / 2) + "..." + name.substr(name.size() - (keep - keep / 2));
    }
    return (name + " " + why).substr(0, room);
}

RecordingCheck CheckRecording(const std::wstring& path) {
    RecordingCheck check;
    std::string why;
    std::unique_ptr<RecordingFile> file = RecordingFile::Open(path, why);
    Recording recording;
    if (file && recording.Open(*file, why)) {
        check.usable = true;
        check.overview = recording.Overview();
    } else {
        check.why = FittedProblem(path, why);
    }
    return check;
}
