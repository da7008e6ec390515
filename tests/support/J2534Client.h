#pragma once

#include <string>

// Runs the application-like J2534 client beside the test program with the
// given arguments to its end, expects the exit code, and returns its output.
std::string RunJ2534Client(const std::string& arguments, unsigned long expectedExit = 0);
// The command line that runs it so.
std::string J2534ClientCommand(const std::string& arguments);

// Its arguments for a device found the way applications find it, and for a
// library loaded directly.
std::string DeviceArguments(const std::string& device);
std::string LibraryArguments(const std::string& path);
