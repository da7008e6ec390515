#pragma once

#include <string>

// What the user is told about the companion library beside the configurator.

// The "FileVersion" text of PXM61907.dll in the running executable's
// directory, at most 255 characters; empty on any failure.
std::string MyVersion();

// The file's last-write date and time in local time, formatted with the
// user's locale settings. Raises EConvertError ("Invalid argument to date
// encode") when the file can't be opened or its time has no MS-DOS form.
std::string GetFileDate(const std::string& fileName);
