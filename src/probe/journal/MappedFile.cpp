#include "probe/journal/MappedFile.h"

#include "platform/WidePath.h"

#include <cstring>
#include <limits>
#include <vector>

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    Close();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

void MappedFile::Close() {
    if (mapping_)
        CloseHandle(mapping_);
    mapping_ = nullptr;
    file_.reset();
}

void MappedFile::CloseAndDelete() {
    if (mapping_)
        CloseHandle(mapping_);
    mapping_ = nullptr;
    FILE_DISPOSITION_INFO dispose = {TRUE};
    const bool marked = file_ && SetFileInformationByHandle(file_.get(), FileDispositionInfo,
                                                            &dispose, sizeof dispose);
    file_.reset();
    if (!marked && !path_.empty())
        DeleteFileW(WidePath(path_).c_str());
}

bool MappedFile::Rename(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const std::size_t bytes = wide.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, wide.data(), bytes);
    if (!file_ || !SetFileInformationByHandle(file_.get(), FileRenameInfo, info,
                                              static_cast<DWORD>(buffer.size())))
        return false;
    path_ = path;
    return true;
}

MappedView MappedFile::View() const {
    return MappedView(
        mapping_ ? MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size_))
                 : nullptr);
}

bool MappedFile::Map(FileHandle file, std::uint64_t size) {
    file_ = std::move(file);
    size_ = size;
    // A view holds the whole file or nothing: a 32-bit view can't.
    if (size > std::numeric_limits<SIZE_T>::max()) {
        Close();
        return false;
    }
    mapping_ =
        CreateFileMappingA(file_.get(), nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                           static_cast<DWORD>(size), nullptr);
    if (!mapping_)
        Close();
    return mapping_ != nullptr;
}

MappedFile MappedFile::Create(const std::string& path, std::uint64_t size) {
    MappedFile mapped;
    FileHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file)
        return mapped;
    mapped.path_ = path;
    if (!mapped.Map(std::move(file), size))
        DeleteFileW(WidePath(path).c_str());
    return mapped;
}

MappedFile MappedFile::OpenUnshared(const std::string& path, std::uint64_t maxSize) {
    MappedFile mapped;
    FileHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > maxSize)
        return mapped;
    mapped.path_ = path;
    mapped.Map(std::move(file), static_cast<std::uint64_t>(size.QuadPart));
    return mapped;
}
