#pragma once

// A recording chosen for replay, checked on disk: whether it can be used,
// why not (a sentence that names the file by its name), and what it holds.

#include <string>

struct RecordingCheck {
    bool usable = false;
    std::string why;      // when not usable
    std::string overview; // its channels, control units and requests, as people read them
};

RecordingCheck CheckRecording(const std::wstring& path);
