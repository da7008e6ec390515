#pragma once

// Which recording the replay device answers from, and how fast: the values
// ReplayTrace (the trace's .txt) and ReplayTiming (1 as recorded, 0 as fast
// as possible) under HKCU\Software\ORVELD\BUSPEEK_PROBE, or where absent
// there, under the Replay device's own entry in HKLM.

#include <string>

// Whose value chose the trace.
enum class ChosenBy { Nobody, User, Device };

struct ReplaySettings {
    std::wstring trace; // empty when chosen nowhere
    bool asRecorded = true;
    ChosenBy traceChosenBy = ChosenBy::Nobody;
};

ReplaySettings ReadReplaySettings();

// Sets the user's ReplayTrace; false when it could not be written.
bool WriteReplayTrace(const std::wstring& path);
