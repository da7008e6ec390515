// The segments of one left-behind journal, as a process that completes its
// trace meets them: checked, and where they pass, read up to any damage and
// rendered into the log and the capture, with the carry of their generation.
// Built twice: SegmentFuzz takes one segment file as it is on disk,
// JournalFuzz one to four of them in one input (see SplitFiles).
#include "FuzzInput.h"
#include "probe/render/core/TraceRendering.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // Each file in memory of its own, as a mapping is: a read past one is seen.
#ifdef PXM_ONE_SEGMENT
    const std::vector<std::string> files = {std::string(reinterpret_cast<const char*>(data), size)};
#else
    const std::vector<std::string> files = SplitFiles(data, size, 4);
#endif
    std::vector<std::vector<unsigned char>> copies;
    std::vector<SegmentBytes> segments;
    copies.reserve(files.size());
    for (const std::string& file : files) {
        copies.emplace_back(file.begin(), file.end());
        segments.push_back({SegmentFileName(copies.back().data(), copies.back().size()),
                            copies.back().data(), copies.back().size()});
    }
    constexpr std::uint64_t Any = std::numeric_limits<std::uint64_t>::max();
    const JournalVerdict verdict = CheckJournal(segments, {Any, Any});
    const SegmentBytes* start = GenerationStart(segments, verdict);
    if (!start)
        return 0;
    SegmentHeader first;
    std::memcpy(&first, start->data, sizeof first);
    TraceRendering rendering({first.ticksPerSecond, first.startTicks, first.startFileTime},
                             first.resumePcapSize == 0, first.resumeInterfaces, "trace.txt");
    const std::string carry = CarryOf(start->data, start->size);
    if (!carry.empty())
        rendering.Resume(*reinterpret_cast<const RecordHeader*>(carry.data()));
    ForEachSoundRecord(segments, verdict, [&](const RecordHeader& record) {
        rendering.Render(record);
        return true;
    });
    rendering.CarryRecord();
    rendering.EndCallsInFlight();
    rendering.Complete(rendering.LastAlive(), "fuzzed");
    return 0;
}
