#include "probe/journal/Journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Large enough that switching is rare, small enough that the pages the
// writers and the renderer touch stay few.
constexpr std::uint64_t SegmentSize = JournalSegmentSize;
constexpr std::uint32_t HeaderSize = CarrySlotOffset + CarrySlotSize;
// How far the writers may run ahead of the renderer, in segments: beyond
// it, calls are counted as lost rather than filling the disk or waiting.
constexpr std::size_t MaxSegmentsAhead = 6;
// How far ahead of the writers their pages are touched, and how close they
// may come to its end before the renderer is asked for more: enough for the
// calls of a busy moment, little for a short session.
constexpr std::uint64_t TouchWindow = 1u << 20;
constexpr std::uint64_t TouchAgainWithin = TouchWindow / 2;
// The spare is touched in steps of this much, each a fraction of a
// millisecond where a page costs microseconds.
constexpr std::uint64_t SpareTouchStep = 64 * 1024;
// Where the writers have run past what was touched, touching resumes this
// far ahead of them: touching the very pages they are writing would race
// them page by page, each faulting on half of them.
constexpr std::uint64_t TouchLead = 64 * 1024;

// Past the middle of its first segment, a generation is worth restarting,
// and the next segment is made ready: a short session, like most, needs no
// second file.
bool PastMiddle(std::uint64_t offset) {
    return offset > SegmentSize / 2;
}

std::uint32_t LoadSize(const RecordHeader* record) {
    return __atomic_load_n(&record->size, __ATOMIC_ACQUIRE);
}

std::string SegmentPath(const std::string& folder, const char* baseName, std::uint64_t index) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".journal-%06llu", static_cast<unsigned long long>(index));
    return folder + baseName + suffix;
}

// Writes each page of the segment from offset from up to to, so that whoever
// writes there next finds it in memory. Adding nothing leaves every byte
// as it is, even one a writer puts there at the same moment.
void TouchPages(Segment& segment, std::uint64_t from, std::uint64_t to) {
    constexpr std::uint64_t PageSize = 4096;
    for (std::uint64_t at = (from + PageSize - 1) / PageSize * PageSize;
         at < std::min(to, segment.Size()); at += PageSize)
        __atomic_fetch_add(reinterpret_cast<std::uint32_t*>(segment.Writable() + at), 0u,
                           __ATOMIC_RELAXED);
}

// Asks for a record's lines all at once: the renderer walks its items one
// after another, each found from the one before, and would otherwise wait
// for memory at every item of a record the writers left long ago.
void FetchAhead(const unsigned char* record, std::uint32_t size) {
    constexpr std::uint32_t Line = 64;
    for (std::uint32_t at = Line; at < size; at += Line)
        __builtin_prefetch(record + at);
}

} // namespace

Segment::Segment(MappedFile file, std::uint64_t index)
    : file_(std::move(file)), writer_(file_.View()), index_(index) {}

Segment::~Segment() {
    writer_.reset();
    reader_.reset();
    if (deleteFile_)
        file_.CloseAndDelete();
}

// Sealed, no writer enters again: once the last one left, the view is free.
void Segment::ReleaseWriterIfDone() {
    if (sealed_ && writers_ == 0)
        writer_.reset();
}

// Renamed before it is cleared and numbered only once it is clear: a kill at
// any moment leaves a segment already rendered, a file named for deletion,
// or an unused spare.
bool Segment::Reuse(std::uint64_t index, const std::string& clearingPath, const std::string& path) {
    if (!sealed_ || writers_ != 0 || !writer_ || !file_.Rename(clearingPath))
        return false;
    std::memset(writer_.Data(), 0, std::min(writtenUpTo_, Size()));
    if (!file_.Rename(path))
        return false;
    index_ = index;
    sealed_ = false;
    deleteFile_ = false;
    return true;
}

const unsigned char* Segment::Readable() {
    if (!reader_)
        reader_ = file_.View();
    return reader_.Data();
}

Journal::Journal(const std::string& folder, const SegmentHeader& constants)
    : folder_(folder), constants_(constants) {
    CriticalGuard guard(lock_);
    StartSegment(0);
}

SegmentPtr Journal::NewSegment(std::uint64_t index, std::uint64_t size) const {
    MappedFile file = MappedFile::Create(SegmentPath(folder_, constants_.baseName, index), size);
    if (!file)
        return nullptr;
    // Owned by the journal and the renderer only: writers are counted.
    SegmentPtr segment(std::make_unique<Segment>(std::move(file), index).release(),
                       Release{const_cast<Journal*>(this)});
    if (segment->Writable())
        return segment;
    segment->DeleteWhenReleased();
    return nullptr;
}

bool Journal::StartSegment(std::uint64_t minimumSize) {
    const std::uint64_t size = std::max(SegmentSize, HeaderSize + minimumSize + 8);
    {
        SrwGuard list(listLock_);
        // The one kept for reuse counts: the bound is on disk.
        if (segments_.size() + (retired_ ? 1 : 0) >= MaxSegmentsAhead) {
            problem_ = "the calls came faster than the trace files could take them";
            return false;
        }
    }
    const std::uint64_t touchedUpToAtSwitch = touchedUpTo_;
    SegmentPtr segment = std::move(spare_);
    touchedUpTo_ = segment ? spareTouchedUpTo_ : 0;
    if (!segment || segment->Size() < size) {
        if (segment)
            segment->DeleteWhenReleased(); // the segments' order is their numbers'
        segment = NewSegment(nextIndex_++, size);
        touchedUpTo_ = 0;
        if (!segment) {
            problem_ = "the journal could not grow (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
    }
    // The renderer touches this one ahead, and makes the next one ready
    // once the generation has grown.
    WantPages();
    SegmentHeader header = constants_;
    std::memcpy(header.magic, JournalMagic, sizeof header.magic);
    header.headerSize = HeaderSize;
    header.capacity = segment->Size();
    header.index = segment->Index();
    header.generationStart = current_ ? 0 : 1;
    std::memcpy(segment->Writable(), &header, sizeof header);
    if (!current_)
        std::memcpy(segment->Writable() + CarrySlotOffset, nextCarry_.data(), nextCarry_.size());
    // The end mark goes before the renderer can see the next segment.
    if (current_) {
        __atomic_store_n(reinterpret_cast<std::uint32_t*>(current_->Writable() + offset_),
                         EndOfSegment, __ATOMIC_RELEASE);
        current_->Seal(std::max(offset_ + 8, touchedUpToAtSwitch));
    }
    {
        SrwGuard list(listLock_);
        segments_.push_back(segment);
    }
    current_ = std::move(segment);
    offset_ = HeaderSize;
    return true;
}

void Journal::WantPages() {
    if (!pagesWanted_.exchange(true) && pagesWantedEvent_)
        SetEvent(pagesWantedEvent_);
}

void Journal::AskForPages() {
    pagesWanted_ = true;
    if (pagesWantedEvent_)
        SetEvent(pagesWantedEvent_);
}

void Journal::PrepareAhead() {
    pagesWanted_ = false;
    TouchAhead();
    ReleaseDoneWriters();
    PrepareSpare();
}

// Unmapped here, outside every lock: the writers switched segments and go on.
void Journal::ReleaseDoneWriters() {
    std::vector<SegmentPtr> sealed;
    std::size_t segmentsNow = 0;
    {
        SrwGuard list(listLock_);
        segmentsNow = segments_.size();
        for (const SegmentPtr& segment : segments_)
            if (segment->Sealed() && segment->Writable())
                sealed.push_back(segment);
    }
    // The newest full segment stays mapped while the renderer is no further
    // behind: once rendered, it is the next spare, its pages still in memory.
    if (!sealed.empty() && segmentsNow <= 2)
        sealed.pop_back();
    for (const SegmentPtr& segment : sealed)
        segment->ReleaseWriterIfDone();
}

void Journal::PrepareSpare() {
    std::uint64_t index = 0;
    SegmentPtr reused;
    {
        CriticalGuard guard(lock_);
        if (spare_ || stopped_ || !GrownLocked())
            return;
        index = nextIndex_++;
        reused = std::move(retired_);
    }
    std::uint64_t touched = 0;
    SegmentPtr segment;
    if (reused && reused->Reuse(index, folder_ + constants_.baseName + ClearingSegmentSuffix,
                                SegmentPath(folder_, constants_.baseName, index))) {
        segment = std::move(reused);
        touched = segment->WrittenUpTo();
    } else
        segment = NewSegment(index, SegmentSize);
    reused.reset();
    if (!segment)
        return;
    {
        CriticalGuard guard(lock_);
        // Kept only if no segment was made meanwhile: numbers give the order.
        if (spare_ || stopped_ || nextIndex_ != index + 1) {
            segment->DeleteWhenReleased();
            return;
        }
        // Ready at once, touched or not: writers that come to the end of
        // theirs take it rather than make a file themselves. Held while
        // touched, as a writer holds it.
        spare_ = segment;
        spareTouchedUpTo_ = touched;
        segment->Enter();
    }
    // A step at a time: the writers, who may need pages of the segment in
    // use meanwhile, come first; they fault on them otherwise.
    for (std::uint64_t from = touched; from < TouchWindow; from += SpareTouchStep) {
        if (pagesWanted_.exchange(false))
            TouchAhead();
        TouchPages(*segment, from, from + SpareTouchStep);
        CriticalGuard guard(lock_);
        if (spare_ != segment)
            break; // taken into use: touched ahead of its writers from now on
        spareTouchedUpTo_ = from + SpareTouchStep;
    }
    segment->Leave();
}

void Journal::TouchAhead() {
    SegmentPtr segment;
    std::uint64_t from = 0, to = 0;
    {
        CriticalGuard guard(lock_);
        if (!current_)
            return;
        const bool overrun = touchedUpTo_ != 0 && touchedUpTo_ <= offset_;
        from = overrun ? offset_ + TouchLead : std::max(touchedUpTo_, offset_);
        to = std::min(offset_ + TouchWindow, current_->Size());
        if (from >= to)
            return;
        segment = current_;
        touchedUpTo_ = to;
        // Held as a writer holds it: sealing it meanwhile can't unmap it.
        segment->Enter();
    }
    TouchPages(*segment, from, to);
    segment->Leave();
}

SegmentPtr Journal::TakeSpare() {
    if (spare_)
        spare_->DeleteWhenReleased();
    return std::move(spare_);
}

Journal::Slot Journal::Reserve(std::uint32_t size) noexcept {
    try {
        Slot slot;
        bool askRenderer = false;
        {
            CriticalGuard guard(lock_);
            if (stopped_ || size > MaxRecordSize ||
                ((!current_ || offset_ + size + 8 > current_->Size()) && !StartSegment(size))) {
                ++lost_;
                return {};
            }
            auto* record = reinterpret_cast<RecordHeader*>(current_->Writable() + offset_);
            askRenderer = (offset_ + size + TouchAgainWithin > touchedUpTo_ &&
                           touchedUpTo_ < current_->Size()) ||
                          (!PastMiddle(offset_) && PastMiddle(offset_ + size));
            offset_ += size;
            current_->Enter();
            __atomic_store_n(&record->size, size, __ATOMIC_RELEASE);
            slot = {record, current_.get()};
        }
        // Setting the event is a call into the system: not while other
        // writers wait for the lock.
        if (askRenderer)
            WantPages();
        return slot;
    } catch (...) {
        return {};
    }
}

void Journal::Commit(Slot& slot) noexcept {
    __atomic_store_n(&slot.record->committed, CommittedMark, __ATOMIC_RELEASE);
    slot.segment->Leave();
    slot.segment = nullptr;
}

// The last holder let go: no writer can enter any more, only leave.
void Journal::Release::operator()(Segment* segment) const noexcept {
    std::unique_ptr<Segment> owned(segment);
    if (owned->Written())
        return;
    try {
        CriticalGuard guard(journal->parkedLock_);
        journal->parked_.push_back(std::move(owned));
    } catch (...) {
        // no room to park it: kept mapped for good, as its writer may return
        (void)owned.release();
    }
}

// A segment still parked after a wait belongs to a thread stopped while
// writing: later waits are for segments parked since, never for it again.
// The parked are kept in the order they came, those given up on first.
void Journal::FreeParked(DWORD waitMs) {
    const ULONGLONG until = GetTickCount64() + waitMs;
    for (;;) {
        std::vector<std::unique_ptr<Segment>> written;
        bool waiting = false;
        {
            CriticalGuard guard(parkedLock_);
            std::size_t stillStuck = 0;
            for (std::size_t i = 0; i < parked_.size(); ++i) {
                if (parked_[i]->Written())
                    written.push_back(std::move(parked_[i]));
                else if (i < stuck_)
                    ++stillStuck;
            }
            parked_.erase(std::remove(parked_.begin(), parked_.end(), nullptr), parked_.end());
            stuck_ = stillStuck;
            waiting = waitMs != 0 && parked_.size() > stuck_;
            if (waiting && GetTickCount64() >= until) {
                stuck_ = parked_.size();
                waiting = false;
            }
        }
        if (!waiting)
            return;
        Sleep(1);
    }
}

void Journal::Append(const RecordHeader& header) noexcept {
    Slot slot = Reserve(sizeof header);
    if (!slot.record)
        return;
    // Past the size and the commit mark, which are the journal's.
    std::memcpy(reinterpret_cast<char*>(slot.record) + 8,
                reinterpret_cast<const char*>(&header) + 8, sizeof header - 8);
    slot.record->itemCount = 0;
    Commit(slot);
}

SegmentPtr Journal::First() {
    SrwGuard list(listLock_);
    return segments_.empty() ? nullptr : segments_.front();
}

SegmentPtr Journal::SegmentAfter(std::uint64_t index) {
    SrwGuard list(listLock_);
    for (const SegmentPtr& segment : segments_)
        if (segment->Index() > index)
            return segment;
    return nullptr;
}

JournalPosition Journal::EndLocked() const {
    return current_ ? JournalPosition{current_->Index(), offset_} : JournalPosition{};
}

JournalPosition Journal::End() {
    CriticalGuard guard(lock_);
    return EndLocked();
}

bool Journal::Restart(const JournalPosition& end, std::uint64_t textSize, std::uint64_t pcapSize,
                      std::uint32_t interfaces, const std::string& carry, bool keepSpare) {
    // Unmapped and deleted once the writers' lock is free again.
    std::vector<SegmentPtr> old;
    SegmentPtr spare, retired;
    CriticalGuard guard(lock_);
    if (!(EndLocked() == end))
        return false;
    constants_.resumeTextSize = textSize;
    constants_.resumePcapSize = pcapSize;
    constants_.resumeInterfaces = interfaces;
    {
        SrwGuard list(listLock_);
        old.swap(segments_);
    }
    if (current_)
        current_->Seal(std::max(offset_ + 8, touchedUpTo_));
    current_.reset();
    offset_ = 0;
    nextCarry_ = carry;
    if (!keepSpare) {
        for (const SegmentPtr& segment : old)
            segment->DeleteWhenReleased();
        spare = TakeSpare();
        retired = std::move(retired_);
        return true;
    }
    // The new generation is on disk before the old one goes.
    StartSegment(0);
    Retire(old);
    return true;
}

void Journal::StartGenerationAt(Segment& segment, std::uint64_t textSize, std::uint64_t pcapSize,
                                std::uint32_t interfaces, const std::string& carry) {
    auto* header = reinterpret_cast<SegmentHeader*>(segment.Mutable());
    std::memcpy(segment.Mutable() + CarrySlotOffset, carry.data(), carry.size());
    header->resumeTextSize = textSize;
    header->resumePcapSize = pcapSize;
    header->resumeInterfaces = interfaces;
    // Last: until here, a later process resumes at the generation before.
    __atomic_store_n(&header->generationStart, 1u, __ATOMIC_RELEASE);
    std::vector<SegmentPtr> old;
    CriticalGuard guard(lock_);
    {
        SrwGuard list(listLock_);
        const auto first =
            std::find_if(segments_.begin(), segments_.end(),
                         [&](const SegmentPtr& s) { return s->Index() >= segment.Index(); });
        old.assign(segments_.begin(), first);
        segments_.erase(segments_.begin(), first);
    }
    Retire(old);
}

// Of the segments dropped, the last one still mapped for writing is kept
// for a spare; the rest, and one kept before, stay in dropped, to be
// released outside the lock.
void Journal::Retire(std::vector<SegmentPtr>& dropped) {
    for (SegmentPtr& segment : dropped) {
        segment->DeleteWhenReleased();
        if (segment->Writable())
            std::swap(segment, retired_);
    }
}

bool Journal::Grown() {
    CriticalGuard guard(lock_);
    return GrownLocked();
}

bool Journal::GrownLocked() {
    SrwGuard list(listLock_);
    return segments_.size() > 1 || PastMiddle(offset_);
}

void Journal::DropRetired() {
    SegmentPtr retired;
    CriticalGuard guard(lock_);
    retired = std::move(retired_);
}

void Journal::Stop() {
    SegmentPtr spare, retired;
    CriticalGuard guard(lock_);
    stopped_ = true;
    spare = TakeSpare();
    retired = std::move(retired_);
}

std::uint64_t Journal::TakeLost() {
    CriticalGuard guard(lock_);
    return std::exchange(lost_, 0);
}

std::string Journal::Problem() {
    CriticalGuard guard(lock_);
    return problem_;
}

JournalReader::JournalReader(Journal& live) : live_(live) {}

SegmentPtr JournalReader::Following() {
    return segment_ ? live_.SegmentAfter(segment_->Index()) : live_.First();
}

bool JournalReader::AtUnfinished() {
    if (!segment_ || offset_ == 0 || offset_ + sizeof(RecordHeader) > segment_->Size())
        return false;
    const auto* record = reinterpret_cast<const RecordHeader*>(segment_->Readable() + offset_);
    const std::uint32_t size = LoadSize(record);
    return size != 0 && size != EndOfSegment &&
           __atomic_load_n(&record->committed, __ATOMIC_ACQUIRE) != CommittedMark;
}

void JournalReader::PassOver() {
    if (AtUnfinished())
        offset_ += LoadSize(reinterpret_cast<const RecordHeader*>(segment_->Readable() + offset_));
}

JournalPosition JournalReader::Position() const {
    return segment_ ? JournalPosition{segment_->Index(), offset_} : JournalPosition{};
}

const RecordHeader* JournalReader::Next() {
    for (;;) {
        if (!segment_ && !(segment_ = Following()))
            return nullptr;
        const unsigned char* data = segment_->Readable();
        if (!data)
            return nullptr;
        if (offset_ == 0)
            offset_ = segment_->Header().headerSize;
        const auto* record = reinterpret_cast<const RecordHeader*>(data + offset_);
        const bool room = offset_ + sizeof(RecordHeader) <= segment_->Size();
        const std::uint32_t size = room ? LoadSize(record) : EndOfSegment;
        const bool damaged = size != 0 && size != EndOfSegment &&
                             (size < sizeof(RecordHeader) || offset_ + size > segment_->Size());
        if (size == 0 || size == EndOfSegment || damaged) {
            SegmentPtr next = Following();
            if (!next || damaged)
                return nullptr;
            // A record may have been placed here before the next segment appeared.
            if (size == 0 && LoadSize(record) != 0)
                continue;
            segment_->ReleaseReader();
            segment_ = std::move(next);
            offset_ = 0;
            switched_ = true;
            continue;
        }
        if (__atomic_load_n(&record->committed, __ATOMIC_ACQUIRE) != CommittedMark)
            return nullptr;
        FetchAhead(data + offset_, size);
        offset_ += size;
        entered_ = std::exchange(switched_, false);
        return record;
    }
}
