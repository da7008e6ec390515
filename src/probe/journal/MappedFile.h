#pragma once

#include "platform/FileHandle.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

// One view of a mapped file; unmapped when it goes.
class MappedView {
public:
    MappedView() = default;
    explicit MappedView(void* data) : data_(data) {}
    MappedView(MappedView&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    MappedView& operator=(MappedView&& other) noexcept {
        reset(std::exchange(other.data_, nullptr));
        return *this;
    }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView() { reset(); }

    unsigned char* Data() const { return static_cast<unsigned char*>(data_); }
    explicit operator bool() const { return data_ != nullptr; }
    void reset(void* data = nullptr) {
        if (data_)
            UnmapViewOfFile(data_);
        data_ = data;
    }

private:
    void* data_ = nullptr;
};

// A file for mapping into memory for reading and writing. What is written
// through a view reaches the file even when the process is killed: the
// system keeps the pages of a mapped file, not the process. Views of one
// file see each other's writes.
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
    // An existing file that nobody else has open and that is no larger than
    // maxSize, or nothing.
    static MappedFile OpenUnshared(const std::string& path, std::uint64_t maxSize);

    explicit operator bool() const { return mapping_ != nullptr; }
    // The whole file, or nothing when it can't be mapped whole.
    MappedView View() const;
    std::uint64_t Size() const { return size_; }
    const std::string& Path() const { return path_; }
    void Close();
    // Gives the file a new name in the same folder, through its own handle.
    bool Rename(const std::string& path);
    // Closes and deletes the file through its own handle, so that no other
    // process can open it between the two.
    void CloseAndDelete();

private:
    bool Map(FileHandle file, std::uint64_t size);

    std::string path_;
    FileHandle file_;
    HANDLE mapping_ = nullptr;
    std::uint64_t size_ = 0;
};
