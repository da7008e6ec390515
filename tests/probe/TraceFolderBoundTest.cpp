// The choice of what leaves the trace folder: only complete pairs of files
// named as traces, the oldest by their names' start first, none in use.

#include "probe/render/core/TraceFolderBound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NameCase {
    const char* name;
    const char* extension;
    const char* base; // "" when it is not a trace's file
};

const NameCase NameCases[] = {
    {"20240101-120000-diag-292.txt", ".txt", "20240101-120000-diag-292"},
    {"20240101-120000-diag-292.pcapng", ".pcapng", "20240101-120000-diag-292"},
    {"20240101-120000-my-tool.v2-7.txt", ".txt", "20240101-120000-my-tool.v2-7"},
    {"20240101-120000-diag-292.pcapng", ".txt", ""},
    {"20240101-120000-diag-292.TXT", ".txt", ""},
    {"20240101-120000-diag-292.txt.bak", ".txt", ""},
    {"20240101-120000-diag-.txt", ".txt", ""},
    {"20240101-120000-diag-29a.txt", ".txt", ""},
    {"20240101-120000--292.txt", ".txt", ""},
    {"20240101-120000-292.txt", ".txt", ""},
    {"2024010-1120000-diag-292.txt", ".txt", ""},
    {"2024x101-120000-diag-292.txt", ".txt", ""},
    {"20240101_120000-diag-292.txt", ".txt", ""},
    {"20240101-12000-diag-292.txt", ".txt", ""},
    {"notes.txt", ".txt", ""},
    {".txt", ".txt", ""},
    {"", ".txt", ""},
};

TEST(TraceFolderBound, OnlyTheTracesNamePatternIsOurs) {
    for (const NameCase& c : NameCases)
        EXPECT_EQ(TraceBaseName(c.name, c.extension), c.base) << c.name;
}

TEST(TraceFolderBound, ATraceIsAPairOfPlainFiles) {
    const std::vector<FolderFile> files = {
        {"20240101-120000-a-1.txt", 100, true},
        {"20240101-120000-a-1.pcapng", 50, true},
        {"20240102-120000-lone-2.txt", 1000, true},
        {"20240103-120000-dir-3.txt", 0, false},
        {"20240103-120000-dir-3.pcapng", 1000, true},
        {"20240104-120000-huge-4.txt", NoFolderLimit - 1, true},
        {"20240104-120000-huge-4.pcapng", NoFolderLimit - 1, true},
        {"notes.txt", 1000, true},
    };
    const std::vector<StoredTrace> traces = StoredTraces(files);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].baseName, "20240101-120000-a-1");
    EXPECT_EQ(traces[0].size, 150u);
    EXPECT_EQ(traces[1].baseName, "20240104-120000-huge-4");
    EXPECT_EQ(traces[1].size, NoFolderLimit) << "sizes from disk saturate, never wrap";
    EXPECT_EQ(TotalSize(traces), NoFolderLimit);
}

TEST(TraceFolderBound, AWorkingFileKeepsTheTraceItNames) {
    std::vector<StoredTrace> traces = {{"20240101-120000-a-1", 1, false},
                                       {"20240101-120000-a-12", 1, false},
                                       {"20240101-120000-b-3", 1, false},
                                       {"20240101-120000-c-4", 1, false}};
    MarkJournaled(traces, {"20240101-120000-a-12.journal-000001", "20240101-120000-b-3.calls",
                           "20240101-120000-c-4", "Damaged"});
    EXPECT_FALSE(traces[0].inUse) << "a longer name is another trace";
    EXPECT_TRUE(traces[1].inUse);
    EXPECT_TRUE(traces[2].inUse);
    EXPECT_FALSE(traces[3].inUse);
}

struct RemovalCase {
    const char* what;
    std::vector<StoredTrace> traces;
    std::uint64_t limit;
    std::vector<std::string> removed;
};

const std::vector<RemovalCase> RemovalCases = {
    {"within the bound",
     {{"20240101-000000-a-1", 40, false}, {"20240102-000000-a-2", 60, false}},
     100,
     {}},
    {"the oldest until the rest fits",
     {{"20240101-000000-a-1", 40, false},
      {"20240102-000000-a-2", 60, false},
      {"20240103-000000-a-3", 50, false}},
     110,
     {"20240101-000000-a-1"}},
    {"by the start in the name, whatever the order given",
     {{"20240103-000000-a-3", 50, false},
      {"20230101-000000-z-9", 10, false},
      {"20240102-000000-a-2", 60, false}},
     50,
     {"20230101-000000-z-9", "20240102-000000-a-2"}},
    {"one in use stays and counts",
     {{"20240101-000000-a-1", 40, true},
      {"20240102-000000-a-2", 60, false},
      {"20240103-000000-a-3", 50, false}},
     100,
     {"20240102-000000-a-2"}},
    {"all in use",
     {{"20240101-000000-a-1", 400, true}, {"20240102-000000-a-2", 600, true}},
     100,
     {}},
    {"a bound of zero bytes takes all not in use",
     {{"20240101-000000-a-1", 1, false}, {"20240102-000000-a-2", 1, true}},
     0,
     {"20240101-000000-a-1"}},
    {"no bound", {{"20240101-000000-a-1", NoFolderLimit, false}}, NoFolderLimit, {}},
};

TEST(TraceFolderBound, TheOldestGoFirstUntilTheRestFits) {
    for (const RemovalCase& c : RemovalCases) {
        std::vector<std::string> removed;
        for (const std::size_t i : TracesToRemove(c.traces, c.limit))
            removed.push_back(c.traces[i].baseName);
        EXPECT_EQ(removed, c.removed) << c.what;
    }
}

TEST(TraceFolderBound, TheSettingIsClampedToSaneBounds) {
    const struct {
        std::optional<std::uint32_t> megabytes;
        std::uint64_t bytes;
    } cases[] = {
        {std::nullopt, 2048ull << 20}, {0u, NoFolderLimit},    {1u, 1ull << 20},
        {2048u, 2048ull << 20},        {1u << 20, 1ull << 40}, {(1u << 20) + 1, 1ull << 40},
        {0xFFFFFFFFu, 1ull << 40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderLimitBytes(c.megabytes), c.bytes)
            << (c.megabytes ? std::to_string(*c.megabytes) : "absent");
}

} // namespace
