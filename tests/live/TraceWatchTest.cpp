// Which traces a live capture follows from the moment it starts: those whose
// process holds its working files, as the library opens them.
#include "live/TraceWatch.h"
#include "probe/capture/CallTable.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

std::string TempFolder() {
    char path[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, path);
    return path;
}

SegmentHeader Trace(const char* baseName) {
    SegmentHeader header = {};
    std::strncpy(header.baseName, baseName, sizeof header.baseName - 1);
    header.ticksPerSecond = 10000000;
    return header;
}

TEST(TraceWatch, ATraceIsBeingWrittenWhileItsProcessHoldsItsFiles) {
    const std::string folder = TempFolder();
    const char* name = "20261217-080000-diag-77";
    const std::string calls = folder + name + ".calls";
    DeleteFileA(calls.c_str());
    EXPECT_FALSE(BeingWritten(folder, name)) << "no file of it";
    {
        const CallTable table(folder, Trace(name));
        ASSERT_TRUE(table);
        EXPECT_TRUE(BeingWritten(folder, name));
        // Another trace whose name begins the same is not this one.
        EXPECT_FALSE(BeingWritten(folder, "20261217-080000-diag-7"));
    }
    EXPECT_FALSE(BeingWritten(folder, name)) << "left behind, no longer held";
    DeleteFileA(calls.c_str());
}

} // namespace
