#pragma once

#include <windows.h>

#include <string>

// Sets a file's last-write time to the given local time; throws when it can't.
void SetLocalWriteTime(const std::string& path, const SYSTEMTIME& local);

// The path with "." and ".." resolved, as the programs under test are given it.
std::string FullPath(const std::string& path);
