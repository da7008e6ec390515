#pragma once

// A recording chosen for replay, on disk: opened for reading while the
// device answers from it, and checked for whoever chooses it.

#include "replay/core/Recording.h"

#include "platform/FileHandle.h"

#include <memory>
#include <string>

class RecordingFile : public ByteSource {
public:
    // Opened for reading, others may go on writing or deleting it; null,
    // with why ("was not found", "can't be read (error 5)", "is empty"), when not.
    static std::unique_ptr<RecordingFile> Open(const std::wstring& path, std::string& why);
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
    // Whether the file on disk is still the one read: same size and time.
    bool Unchanged() const;

private:
    explicit RecordingFile(FileHandle file, const std::wstring& path);
    FileHandle file_;
    std::wstring path_;
    std::uint64_t size_ = 0;
    FILETIME written_ = {};
};

// The file's own name, as the system's code page shows it.
std::string ShownName(const std::wstring& path);
// "<name> <why>" fitting a J2534 error text, the name shortened in its middle.
std::string FittedProblem(const std::wstring& path, const std::string& why);

struct RecordingCheck {
    bool usable = false;
    std::string why;      // when not usable, "<name> <why>"
    std::string overview; // its channels, control units and requests, as people read them
};

RecordingCheck CheckRecording(const std::wstring& path);
