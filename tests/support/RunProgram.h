#pragma once

#include <string>

// Runs a command line to its end and returns what it printed on stdout and
// stderr; exitCode receives its exit code.
std::string RunProgram(const std::string& commandLine, unsigned long& exitCode);
