#include "replay/ReplaySettings.h"

ReplaySettings ReadReplaySettings() {
    return {};
}

bool WriteReplayTrace(const std::wstring&) {
    return false;
}
