#pragma once

#include <string>

// The running executable's directory with its trailing backslash: its full
// path up to and including the last backslash or colon.
std::string ExecutableDirectory();
