#include "replay/RecordingFile.h"

RecordingCheck CheckRecording(const std::wstring&) {
    RecordingCheck check;
    check.usable = true;
    check.overview = "(overview to come)\r\n";
    return check;
}
