#pragma once

#include "platform/CriticalSection.h"
#include "platform/SrwLock.h"
#include "probe/journal/MappedFile.h"
#include "probe/journal/core/TraceRecord.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One segment file of a journal. The calling threads write through one view
// of it and the renderer reads through another, so that each lets go of its
// pages as soon as it is done with them: a renderer that falls behind leaves
// its backlog in the file, not in the process's memory. The file is deleted
// when the last user lets go of it after it was marked done, unless it is
// reused first: the last segment rendered, still mapped, is the next spare.
class Segment {
public:
    Segment(MappedFile file, std::uint64_t index);
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    std::uint64_t Index() const { return index_; }
    std::uint64_t Size() const { return file_.Size(); }
    void DeleteWhenReleased() { deleteFile_ = true; }

    // The writers' side: each write between Enter and Leave; after Seal no
    // new one starts. The renderer gives the view back once they all left:
    // unmapping takes a millisecond, which no calling thread should wait.
    unsigned char* Writable() const { return writer_.Data(); }
    void Enter() { ++writers_; }
    void Leave() { --writers_; }
    bool Written() const { return writers_ == 0; }
    // writtenUpTo: how much of it writers may have written, its end mark included.
    void Seal(std::uint64_t writtenUpTo) {
        writtenUpTo_ = writtenUpTo;
        sealed_ = true;
    }
    bool Sealed() const { return sealed_; }
    std::uint64_t WrittenUpTo() const { return writtenUpTo_; }
    void ReleaseWriterIfDone();
    // Once sealed and left by every writer: cleared and numbered anew, for
    // writing again with its pages still in memory. False: it can't be,
    // and goes when released.
    bool Reuse(std::uint64_t index, const std::string& clearingPath, const std::string& path);

    // The renderer's side, mapped when first asked for.
    const unsigned char* Readable();
    const SegmentHeader& Header() { return *reinterpret_cast<const SegmentHeader*>(Readable()); }
    // The renderer's view written to: the header of a new generation.
    unsigned char* Mutable() { return const_cast<unsigned char*>(Readable()); }
    void ReleaseReader() { reader_.reset(); }

private:
    MappedFile file_;
    MappedView writer_;
    MappedView reader_;
    std::uint64_t index_;
    std::atomic<bool> sealed_{false};
    std::uint64_t writtenUpTo_ = 0;
    bool deleteFile_ = false;
    // Written at every record, on a line of its own: the renderer reads the
    // fields above at every record too, and would take the line back each time.
    alignas(64) std::atomic<int> writers_{0};
};

using SegmentPtr = std::shared_ptr<Segment>;

// Where a journal's next record goes or is read: segment and offset.
struct JournalPosition {
    std::uint64_t segment = 0;
    std::uint64_t offset = 0;
    bool operator==(const JournalPosition& other) const {
        return segment == other.segment && offset == other.offset;
    }
};

// The live journal of this process's trace. Calling threads take space for
// a record, fill it and commit it; nothing waits for the disk. The renderer
// reads the segments in order and they are deleted once the trace files
// hold everything.
class Journal {
public:
    // constants: the trace's header fields; folder ends in a backslash.
    Journal(const std::string& folder, const SegmentHeader& constants);

    // Space for a record of size bytes (a multiple of 8) with its size set, or
    // none when nothing is being recorded. Commit makes it visible. The slot
    // counts as one of its segment's writers until then: a segment that
    // still has writers when the journal lets go of it is parked, not
    // freed, until they all left, so that a restart meanwhile can't free it.
    struct Slot {
        RecordHeader* record = nullptr;
        Segment* segment = nullptr;
    };
    Slot Reserve(std::uint32_t size) noexcept;
    static void Commit(Slot& slot) noexcept;
    // A record without items, such as the renderer's own, in one go.
    void Append(const RecordHeader& header) noexcept;

    // For the renderer: the segment after index, or the first one.
    SegmentPtr SegmentAfter(std::uint64_t index);
    SegmentPtr First();
    JournalPosition End();

    // Once the trace files hold everything up to end and nothing was added
    // since, drops the segments: a new generation resumes the files at these
    // sizes, starting with the carry record when there is one. False when
    // records came in. keepSpare: the new generation starts at once, in the
    // spare segment touched already; otherwise nothing stays on disk until
    // the next record starts it.
    bool Restart(const JournalPosition& end, std::uint64_t textSize, std::uint64_t pcapSize,
                 std::uint32_t interfaces, const std::string& carry, bool keepSpare = false);
    // Whether the generation has grown enough to be worth a new one.
    bool Grown();
    // Once the trace files hold everything before segment, makes it the
    // first of a new generation, with the files' sizes and the carry record,
    // and drops the segments before it. The carry fits CarrySlotSize.
    void StartGenerationAt(Segment& segment, std::uint64_t textSize, std::uint64_t pcapSize,
                           std::uint32_t interfaces, const std::string& carry);

    // Touches the pages just ahead of the writers in the segment in use,
    // gives back the writers' views of full segments they all left and,
    // once the generation has grown, makes the next segment ready: the last
    // one rendered, cleared, or a new file with its first pages touched. The
    // calling threads neither unmap nor create files nor fault on fresh
    // pages, and a new generation starts in a file made already. Only a
    // window ahead is touched: a short session costs little. The event is
    // set whenever the writers need this again: a segment came into use,
    // they came near the end of what was touched, or past the middle of the
    // segment.
    void PrepareAhead();
    void SignalPagesWanted(HANDLE event) { pagesWantedEvent_ = event; }
    // Calls are about to come (a device opened): the renderer is woken for
    // pages even where it put off an earlier ask, made with no device open.
    void AskForPages();
    // Whether PrepareAhead is needed again: asked between records, without a lock.
    bool PagesWanted() const { return pagesWanted_.load(std::memory_order_relaxed); }

    // Lets go of the segment kept for reuse: calls have stopped coming.
    void DropRetired();
    // Frees the segments let go of while writers were still in them, once
    // they left; waits up to waitMs for them, for the renderer only.
    void FreeParked(DWORD waitMs = 0);
    // Stops recording for good: the reason is the trace's last line.
    void Stop();
    // Calls that could not be recorded since the last time this was asked.
    std::uint64_t TakeLost();
    std::string Problem();

private:
    // Frees a segment the journal let go of, or parks it while it has writers.
    struct Release {
        Journal* journal;
        void operator()(Segment* segment) const noexcept;
    };

    bool StartSegment(std::uint64_t minimumSize);
    SegmentPtr NewSegment(std::uint64_t index, std::uint64_t size) const;
    SegmentPtr TakeSpare();
    void WantPages();
    void TouchAhead();
    void PrepareSpare();
    void ReleaseDoneWriters();
    void Retire(std::vector<SegmentPtr>& dropped);
    JournalPosition EndLocked() const;
    bool GrownLocked();

    const std::string folder_;
    SegmentHeader constants_;
    // Before every holder of segments, so that it outlives them.
    CriticalSection parkedLock_;
    std::vector<std::unique_ptr<Segment>> parked_;
    std::size_t stuck_ = 0; // of the parked, those a wait gave up on
    CriticalSection lock_;  // taking space, switching segments
    SrwLock listLock_;      // the list of segments, for the renderer
    std::vector<SegmentPtr> segments_;
    SegmentPtr current_;
    SegmentPtr spare_;
    SegmentPtr retired_; // dropped, its writers' view still mapped: the next spare
    HANDLE pagesWantedEvent_ = nullptr;
    // Read by the renderer at every record: on a line of its own, apart from
    // the writers' offset, which every record writes.
    alignas(64) std::atomic<bool> pagesWanted_{true};
    alignas(64) std::uint64_t offset_ = 0;
    std::uint64_t touchedUpTo_ = 0;      // in the segment in use
    std::uint64_t spareTouchedUpTo_ = 0; // in the spare
    std::uint64_t nextIndex_ = 0;
    std::string nextCarry_; // what the next generation's first segment starts with
    bool stopped_ = false;
    std::uint64_t lost_ = 0;
    std::string problem_;
};

// Reads this process's journal's records in order, as they are written: a
// record still being written ends the reading for now. (What a finished
// process left is read by ForEachSoundRecord, once checked.)
class JournalReader {
public:
    explicit JournalReader(Journal& live);

    // The next complete record, or null.
    const RecordHeader* Next();
    // Whether the record Next gave last is the first of a segment that
    // follows another one.
    bool EnteredSegment() const { return entered_; }
    Segment* CurrentSegment() const { return segment_.get(); }
    // Live: whether reading waits on a record whose space was taken but that
    // is not complete yet; PassOver skips it for good.
    bool AtUnfinished();
    void PassOver();
    const SegmentHeader* Header() const { return segment_ ? &segment_->Header() : nullptr; }
    JournalPosition Position() const;
    // Lets go of the segment in hand, after the journal restarted.
    void Reset() {
        segment_.reset();
        offset_ = 0;
        switched_ = entered_ = false;
    }

private:
    SegmentPtr Following();

    Journal& live_;
    SegmentPtr segment_;
    std::uint64_t offset_ = 0;
    bool switched_ = false;
    bool entered_ = false;
};
