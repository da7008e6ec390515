// What --show says a real recording holds: its channels, the control units
// by address on their channel, and the requests each was asked by name.

#include "StringSource.h"
#include "replay/core/Recording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(RecordingOverview, NamesTheChannelsTheControlUnitsAndTheirRequests) {
    std::ifstream file(PXM_REPLAY_FIXTURES "session.txt", std::ios::binary);
    StringSource source(std::string(std::istreambuf_iterator<char>(file), {}));
    Recording recording;
    std::string why;
    ASSERT_TRUE(recording.Open(source, why)) << why;
    const std::string overview = recording.Overview();
    for (const char* line : {
             "  Calls    124\r\n",
             "  Damaged  0 lines skipped\r\n",
             "  Channel  ch 11 CAN 500000\r\n",
             "  Channel  ch 12 ISO15765 500000\r\n"
             "    ECU    7E0/7E8: DiagnosticSessionControl extendedDiagnosticSession x1, "
             "ReadDataByIdentifier F190 x1, ReadDataByIdentifier 1234 x1, TesterPresent "
             "zeroSubFunction x1, RoutineControl startRoutine FF00 x1\r\n",
             "  Process  Z:\\work\\main\\build\\win64\\tests\\j2534_client.exe  PID 296\r\n",
         })
        EXPECT_NE(overview.find(line), std::string::npos) << line << "\nin\n" << overview;
    // Frames to 100 and 123 on the CAN channel are no conversation.
    EXPECT_EQ(overview.find("    ECU    100/"), std::string::npos) << overview;
}

} // namespace
