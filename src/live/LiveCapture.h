#pragma once

#include "live/core/Extcap.h"

// Streams the traces being written on this computer into the pipe that
// Wireshark gave, until Wireshark stops reading it or ends; the exit code.
int RunLiveCapture(const ExtcapRequest& request);
