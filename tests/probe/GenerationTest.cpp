// The journal starts afresh while the device stays open: what the trace
// files don't hold yet is carried over, so that a kill at any moment is
// resumed exactly by the next process.

#include "TraceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST_F(TraceTest, AKillMidRunLongAfterTheJournalStartedAfreshIsResumedExactly) {
    const std::string killed = RunClient(DeviceArgument() + " --killed-mid-run", 3);
    ASSERT_NE(killed.find("killed: process"), std::string::npos) << killed;
    RunClient(DeviceArgument() + " --linger");
    EXPECT_TRUE(JournalFiles("*.journal-*").empty());
    std::string name;
    for (const std::string& txt : Files("*-j2534_client-*.txt"))
        if (Contents(txt).find("ended before it closed its devices") != std::string::npos)
            name = txt.substr(0, txt.size() - 4);
    ASSERT_FALSE(name.empty());

    const std::string text = Contents(name + ".txt");
    EXPECT_EQ(Occurrences(text, "BUSPEEK_PROBE trace"), 1u);
    // The run around the fresh start is one line, and the one the kill cut.
    EXPECT_EQ(Occurrences(text, "PassThruReadMsgs("), 2u) << text;
    EXPECT_EQ(Occurrences(text, " x400005 from "), 1u) << text;
    EXPECT_EQ(Occurrences(text, " x7 from "), 1u) << text;
    // The closing line comes after the run the kill cut.
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("ended before it closed its devices"), std::string::npos)
        << lines.back();
    EXPECT_EQ(Occurrences(text, "PassThruWriteMsgs("), 2u) << text;
    // The summary counts both generations: the frame written before the
    // fresh start and the one after it, and every read of the runs.
    const std::vector<std::string> summary = SummaryLines(text);
    ASSERT_GE(summary.size(), 3u) << text.substr(text.size() -
                                                 std::min<std::size_t>(text.size(), 2000));
    EXPECT_EQ(summary[0], "Summary");
    EXPECT_NE(summary[1].find(", 400"), std::string::npos) << summary[1];
    bool frames = false;
    for (const std::string& line : summary)
        frames = frames || (line.find("  Channel     ch ") == 0 &&
                            line.find(": TX 2, ") != std::string::npos);
    EXPECT_TRUE(frames) << text.substr(text.size() - std::min<std::size_t>(text.size(), 2000));

    // One channel's interface, and both frames on it: the second one came
    // after the journal started afresh, on the channel connected before.
    // The closing line follows on the notes' interface.
    const std::string pcapng = Contents(name + ".pcapng");
    EXPECT_EQ(PcapngBlocks(pcapng, 1).size(), 2u);
    EXPECT_EQ(PcapngBlocks(pcapng, 6), (std::vector<std::uint32_t>{0, 0, 1}));
    EXPECT_NE(pcapng.find("ended before it closed its devices"), std::string::npos);
}

// A process that completes a killed one's trace renders the journal's last
// generation again from where the files stood: it writes every byte as the
// killed process wrote it, and only adds to them. A live capture that
// followed the files meanwhile reads on from where it was.
TEST_F(TraceTest, ACompletedTraceBeginsWithEveryByteTheKilledProcessWrote) {
    const std::string killed = RunClient(DeviceArgument() + " --killed", 3);
    const std::string name = KilledClientTrace(killed);
    ASSERT_FALSE(name.empty());
    const std::string text = Bytes(name + ".txt"), pcapng = Bytes(name + ".pcapng");
    ASSERT_FALSE(pcapng.empty());
    RunClient(DeviceArgument() + " --linger");
    const std::string completedText = Bytes(name + ".txt");
    const std::string completedPcapng = Bytes(name + ".pcapng");
    EXPECT_NE(completedText.find("ended before it closed its devices"), std::string::npos);
    EXPECT_TRUE(completedText.compare(0, text.size(), text) == 0) << completedText;
    ASSERT_GT(completedPcapng.size(), pcapng.size());
    EXPECT_TRUE(completedPcapng.compare(0, pcapng.size(), pcapng) == 0)
        << "the capture's bytes part at "
        << std::mismatch(pcapng.begin(), pcapng.end(), completedPcapng.begin()).first -
               pcapng.begin();
}

} // namespace
