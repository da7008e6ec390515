#pragma once

#include "probe/journal/core/TraceRecord.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A journal left behind by another process is read from disk like any other
// input: nothing of it is used as a path, a divisor or a length before it is
// checked here. The checks follow what the capture side can write.

// One segment file as found: its name in the trace folder and its bytes.
struct SegmentBytes {
    std::string fileName;
    const unsigned char* data;
    std::uint64_t size;
};

// What the trace files of the journal hold now (0 when missing).
struct TraceFileSizes {
    std::uint64_t text;
    std::uint64_t pcap;
};

struct JournalVerdict {
    // Empty when everything is sound; otherwise why not.
    std::string reason;
    // The segment file the reason is about.
    std::string fileName;
    // False: the headers can't be trusted and nothing may be rendered.
    // True: the records before (damagedSegment, damagedOffset) are sound.
    bool headersSound = false;
    std::uint64_t damagedSegment = 0;
    std::uint64_t damagedOffset = 0;
    // The segment that starts the last generation: rendering begins there.
    std::uint64_t resumeSegment = 0;

    bool Sound() const { return reason.empty(); }
    // Whether a record at this place comes before the damage.
    bool Before(std::uint64_t segment, std::uint64_t offset) const {
        return Sound() || segment < damagedSegment ||
               (segment == damagedSegment && offset < damagedOffset);
    }
};

// The trace name a segment file's name gives, and its number; false when
// the name is not a segment's.
bool ParseSegmentName(const std::string& fileName, std::string& traceName, std::uint64_t& index);

// The bytes of the carry record in a segment's carry slot, as many as its
// size says but no more than the slot holds (and at least a record header),
// or "" when the slot is empty or the segment has none.
std::string CarryOf(const unsigned char* segment, std::uint64_t size);

// Checks one trace's segments, in any order, against each other, against
// their own file names and against the trace files they resume.
JournalVerdict CheckJournal(const std::vector<SegmentBytes>& segments, const TraceFileSizes& files);

// What a call table left behind holds: the entry records of the calls in
// flight when its process ended, each checked as a record of the trace
// whose checked header is given, and why the table or a slot was passed
// over, if one was ("" when none).
struct CallTableContents {
    std::vector<std::string> entries;
    std::string reason;
};
CallTableContents CheckCallTable(const unsigned char* data, std::uint64_t size,
                                 const SegmentHeader& trace);

// The segment the verdict's last generation starts at, or null.
const SegmentBytes* GenerationStart(const std::vector<SegmentBytes>& segments,
                                    const JournalVerdict& verdict);

// The records of a left-behind journal that its verdict lets through, in
// their order: from the segment that starts its last generation, complete
// ones only (a call that never returned left its record unfinished), up to
// the damage. render returns false to stop.
void ForEachSoundRecord(std::vector<SegmentBytes> segments, const JournalVerdict& verdict,
                        const std::function<bool(const RecordHeader&)>& render);
