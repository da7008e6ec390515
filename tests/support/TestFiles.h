#pragma once

#include <windows.h>

#include <string>

// Sets a file's last-write time to the given local time; throws when it can't.
void SetLocalWriteTime(const std::string& path, const SYSTEMTIME& local);
