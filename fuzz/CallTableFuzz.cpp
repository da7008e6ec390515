// The table of calls in flight a process left beside its journal, checked
// and, slot by slot where it passes, rendered as the calls the process ended
// in.
#include "probe/journal/core/CallTableFormat.h"
#include "probe/journal/core/JournalCheck.h"
#include "probe/render/core/TraceRendering.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::vector<unsigned char> table(data, data + size);
    // The trace the table claims to belong to, with a 10 MHz clock started
    // at 0: the seeds' times lie within its ten years.
    SegmentHeader trace = {};
    trace.ticksPerSecond = 10000000;
    if (size >= sizeof(CallTableHeader))
        std::memcpy(trace.baseName, table.data() + offsetof(CallTableHeader, baseName),
                    sizeof trace.baseName);
    const CallTableContents contents = CheckCallTable(table.data(), table.size(), trace);
    TraceRendering rendering({trace.ticksPerSecond, 0, 0}, true, 0, "trace.txt");
    for (const std::string& entry : contents.entries)
        rendering.Render(*reinterpret_cast<const RecordHeader*>(entry.data()));
    rendering.EndCallsInFlight();
    rendering.Complete(rendering.LastAlive(), "fuzzed");
    return 0;
}
