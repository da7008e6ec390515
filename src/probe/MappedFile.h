#pragma once

#include "libinfo/FileHandle.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

// A file mapped whole into memory for reading and writing. What is written
// there reaches the file even when the process is killed: the system keeps
// the pages of a mapped file, not the process.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { Close(); }

    // A new file of the given size, zero-filled; open only to us while it lives.
    static MappedFile Create(const std::string& path, std::uint64_t size);
    // An existing file that nobody else has open, or nothing.
    static MappedFile OpenUnshared(const std::string& path);

    explicit operator bool() const { return view_ != nullptr; }
    unsigned char* Data() const { return static_cast<unsigned char*>(view_); }
    std::uint64_t Size() const { return size_; }
    const std::string& Path() const { return path_; }
    void Close();

private:
    bool Map(FileHandle file, std::uint64_t size);

    std::string path_;
    FileHandle file_;
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
    std::uint64_t size_ = 0;
};
