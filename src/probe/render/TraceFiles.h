#pragma once

#include "platform/FileHandle.h"
#include "probe/render/core/TraceRendering.h"

#include <cstdint>
#include <string>
#include <vector>

struct SegmentHeader;

// Writes the buffer out, a megabyte at most at a time; what was written
// leaves the buffer and is counted in size. False when the file took not all.
bool WriteAll(HANDLE file, std::string& buffer, std::uint64_t& size);

// Whether the open file is a plain file with no other name: neither a
// folder nor a link, nor reached through one.
bool PlainFile(const FileHandle& file);

// Whether the file at path is one a trace may be written into: absent, or a
// plain file with no other name. A hard link or a link elsewhere would have
// the trace overwrite a file that is not the trace's.
bool WritableAsTrace(const std::string& path);

// The two files of one trace, <base>.txt and <base>.pcapng, rendered from
// journal records. A generation of the journal resumes them at the sizes its
// first segment gives, so whatever was written after that is written again.
class TraceOutput {
public:
    TraceOutput(const std::string& basePath, const SegmentHeader& generation);

    explicit operator bool() const { return text_ && pcap_; }
    // Renders the record, writing out once a good deal is waiting, so that a
    // long backlog is never held whole; false when the disk refused it.
    bool Render(const RecordHeader& record);
    void Note(std::int64_t ticks, const std::string& text) { rendering_.Note(ticks, text); }
    void NotRecorded(std::int64_t ticks, std::uint64_t calls, const std::string& text) {
        rendering_.NotRecorded(ticks, calls, text);
    }
    // Writes what is rendered; false when the disk refused it.
    bool Flush();
    std::string CarryRecord() const { return rendering_.CarryRecord(); }
    void Resume(const RecordHeader& carry) { rendering_.Resume(carry); }
    // Ends the open runs and writes everything, then the last line if given,
    // then the summary. The summary stands after the last line until more
    // lines come: they take its place, and a new summary follows them. The
    // sizes the journal resumes at never count it.
    bool Complete(std::int64_t ticks = 0, const std::string& lastLine = {});

    std::int64_t LastAlive() const { return rendering_.LastAlive(); }
    void EndCallsInFlight() { rendering_.EndCallsInFlight(); }

    std::uint64_t TextSize() const { return textSize_; }
    std::uint64_t PcapSize() const { return pcapSize_; }
    std::uint32_t Interfaces() const { return rendering_.Interfaces(); }

private:
    static FileHandle OpenAt(const std::string& path, std::uint64_t size);
    bool TakeBackSummary();

    FileHandle text_;
    FileHandle pcap_;
    std::uint64_t textSize_;
    std::uint64_t pcapSize_;
    bool summaryShown_ = false; // in the file, past textSize_
    TraceRendering rendering_;
};
