#pragma once

#include <cstdint>
#include <string>

// Removes the oldest traces from the trace folder until the rest fit within
// limit bytes. A trace stays while its process or another holds one of its
// files, while a working file in journals names it (it is still to be
// completed), or when either file is a link or has another name; nothing
// but complete pairs of trace files is touched. One listing of the folder
// when it fits already.
void KeepTraceFolderWithin(const std::string& traces, const std::string& journals,
                           std::uint64_t limit);
