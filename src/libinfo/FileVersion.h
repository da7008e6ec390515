#pragma once

#include <string>

// The "FileVersion" text under the first translation of the file's version
// resource, cut to 255 characters; empty when there is none or the resource
// can't be read.
std::string ReadFileVersion(const std::string& path);
