#pragma once

#include "probe/render/core/SessionSummary.h"
#include "probe/render/core/TracePcap.h"
#include "probe/render/core/TraceText.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The two texts of one trace, the readable log and the pcapng capture,
// rendered from journal records into buffers that the caller writes out.
class TraceRendering {
public:
    // A capture that is new begins with its section header; interfaces: the
    // capture's interfaces so far; logName: the readable log's file name.
    TraceRendering(const TraceClock& clock, bool newCapture, std::uint32_t interfaces,
                   const std::string& logName);
    TraceRendering(const TraceRendering&) = delete;
    TraceRendering& operator=(const TraceRendering&) = delete;

    void Render(const RecordHeader& record);
    void Note(std::int64_t ticks, const std::string& text) {
        text_.Note(ticks, text);
        pcap_.Note(ticks, text);
    }
    // Calls the journal had no room for, said in a note and counted.
    void NotRecorded(std::int64_t ticks, std::uint64_t calls, const std::string& text) {
        summary_.NotRecorded(calls);
        Note(ticks, text);
    }
    // The record that opens a new generation with what the files don't hold
    // yet: the open runs and the known channels. Empty when there are none.
    std::string CarryRecord() const;
    // Takes up what a generation's carry record holds, before its records.
    void Resume(const RecordHeader& carry);
    // Ends the open runs, then writes the last line if given: a closing line
    // comes after every call it closes. The summary of the session so far
    // goes into SummaryBuffer, to stand after the log's last line until
    // more lines replace it.
    void Complete(std::int64_t ticks, const std::string& lastLine);

    // The last sign of life, and the calls the process ended in (see TraceText).
    std::int64_t LastAlive() const { return text_.LastAlive(); }
    void EndCallsInFlight();
    std::uint32_t Interfaces() const { return pcap_.Interfaces(); }

    // What is rendered and not yet taken away.
    std::string& TextBuffer() { return textBuffer_; }
    std::string& PcapBuffer() { return pcapBuffer_; }
    std::string& SummaryBuffer() { return summaryBuffer_; }

private:
    // Both renderers' view of one record.
    void RenderNow(const RecordHeader& record);
    // A note said inside a call waits for the call's line; false when it
    // can't wait (too long, or too many on its thread).
    bool Hold(const RecordHeader& note);
    void ReleaseNotes(std::uint32_t threadId);
    void ReleaseAllNotes();

    const TraceClock clock_;
    std::string textBuffer_;
    std::string pcapBuffer_;
    std::string summaryBuffer_;
    TraceText text_;
    TracePcap pcap_;
    SessionSummary summary_;
    std::map<std::uint32_t, std::vector<std::string>> heldNotes_; // records, by thread
};
