#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// Which traces leave the trace folder so that the rest stays within its
// bound: the oldest first, never one in use, never a file that is not a
// trace's. Names and sizes come from a folder listing: untrusted input.

constexpr std::uint32_t DefaultFolderLimitMB = 2048;
// A setting above a terabyte is taken as one.
constexpr std::uint32_t MaximumFolderLimitMB = 1u << 20;
constexpr std::uint64_t NoFolderLimit = std::numeric_limits<std::uint64_t>::max();

// The bound in bytes from the setting in megabytes: absent, the default;
// 0, no bound at all; anything larger than the maximum, the maximum.
std::uint64_t FolderLimitBytes(std::optional<std::uint32_t> megabytes);

// One entry of the folder as listed.
struct FolderFile {
    std::string name;
    std::uint64_t size = 0;
    bool regular = false; // not a folder, link or reparse point
};

// A trace's two files, <base>.txt and <base>.pcapng, both plain files.
struct StoredTrace {
    std::string baseName;
    std::uint64_t size = 0; // of both files, saturated
    bool inUse = false;
};

// The base name if name is <yyyyMMdd-HHmmss>-<program>-<process ID> and the
// extension, "" otherwise.
std::string TraceBaseName(const std::string& name, const std::string& extension);

// The traces among the files, in name order: only complete pairs of plain
// files count, so that nothing else in the folder is ever removed.
std::vector<StoredTrace> StoredTraces(const std::vector<FolderFile>& files);

// Marks each trace that a working file (journal, table of calls) still names:
// its journal is still to be completed into it.
void MarkJournaled(std::vector<StoredTrace>& traces, const std::vector<std::string>& workingFiles);

std::uint64_t TotalSize(const std::vector<StoredTrace>& traces);

// The indexes of the traces to remove, oldest first, until the rest fits
// within limit; those in use stay, and count. A trace's age is the start its
// name gives: completing a trace later, or copying it, changes its files'
// times but not when the session was.
std::vector<std::size_t> TracesToRemove(const std::vector<StoredTrace>& traces,
                                        std::uint64_t limit);
