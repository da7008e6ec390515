// The live journal as the renderer reads it, in this process.

#include "probe/journal/Journal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <string>

namespace {

std::string TempFolder() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    return path;
}

// A journal of this test's own in the temporary folder, its files removed
// when the test is done.
class TestJournal {
public:
    explicit TestJournal(const char* test)
        : name_(std::string("journal-") + test + "-" + std::to_string(GetCurrentProcessId())) {
        RemoveFiles();
        SegmentHeader header = {};
        header.ticksPerSecond = 1000000;
        std::strncpy(header.baseName, name_.c_str(), sizeof header.baseName - 1);
        journal_.emplace(TempFolder(), header);
    }
    ~TestJournal() {
        journal_.reset();
        RemoveFiles();
    }
    TestJournal(const TestJournal&) = delete;
    TestJournal& operator=(const TestJournal&) = delete;

    Journal& operator*() { return *journal_; }

    // The journal's segment files on disk.
    std::size_t Segments() const {
        return ForEachFile([](const std::string&) {});
    }
    // Whether the journal has a file of this suffix, such as ".journal-000002".
    bool Has(const std::string& suffix) const {
        return GetFileAttributesA((TempFolder() + name_ + suffix).c_str()) !=
               INVALID_FILE_ATTRIBUTES;
    }

private:
    void RemoveFiles() const {
        ForEachFile([](const std::string& path) { DeleteFileA(path.c_str()); });
    }
    template <typename Visit> std::size_t ForEachFile(Visit visit) const {
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((TempFolder() + name_ + ".journal-*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return 0;
        std::size_t count = 0;
        do
            visit(TempFolder() + found.cFileName), ++count;
        while (FindNextFileA(search, &found));
        FindClose(search);
        return count;
    }

    std::string name_;
    std::optional<Journal> journal_;
};

Journal::Slot Record(Journal& journal, std::uint16_t kind) {
    Journal::Slot slot = journal.Reserve(sizeof(RecordHeader));
    if (slot.record)
        slot.record->kind = kind;
    return slot;
}

// A thread stopped while writing its record (terminated, or caught by the
// application's own handler) never commits it: the reader waits on it until
// told to pass over it, and the records after it come through.
TEST(JournalReader, WaitsOnAnUnfinishedRecordUntilItPassesOverIt) {
    TestJournal test("unfinished");
    Journal& journal = *test;
    JournalReader reader(journal);
    Journal::Slot first = Record(journal, 1);
    Journal::Slot stopped = Record(journal, 2);
    Journal::Slot after = Record(journal, 3);
    ASSERT_TRUE(first.record && stopped.record && after.record);
    Journal::Commit(first);
    Journal::Commit(after);

    const RecordHeader* record = reader.Next();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, 1);
    EXPECT_EQ(reader.Next(), nullptr);
    EXPECT_TRUE(reader.AtUnfinished());
    reader.PassOver();
    EXPECT_FALSE(reader.AtUnfinished());
    record = reader.Next();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, 3);
    EXPECT_EQ(reader.Next(), nullptr);
    EXPECT_FALSE(reader.AtUnfinished());
    Journal::Commit(stopped); // late: it was given up
    EXPECT_EQ(reader.Next(), nullptr);
    journal.Stop();
}

// A record keeps its segment while it is being written, even when the
// journal starts afresh meanwhile and lets go of it; the segment goes from
// the disk once its writer left.
TEST(JournalReader, ARecordBeingWrittenOutlivesARestart) {
    TestJournal test("restart");
    Journal& journal = *test;
    JournalReader reader(journal);
    Journal::Slot done = Record(journal, 1);
    ASSERT_NE(done.record, nullptr);
    Journal::Commit(done);
    ASSERT_NE(reader.Next(), nullptr);
    Journal::Slot writing = Record(journal, 2);
    ASSERT_NE(writing.record, nullptr);
    reader.PassOver(); // as if given up
    ASSERT_TRUE(journal.Restart(reader.Position(), 0, 0, 0, {}));
    reader.Reset();
    writing.record->threadId = 42; // still mapped
    journal.FreeParked();
    EXPECT_EQ(test.Segments(), 1u) << "freed under its writer";
    Journal::Commit(writing);
    EXPECT_EQ(writing.segment, nullptr);
    journal.FreeParked();
    EXPECT_EQ(test.Segments(), 0u);
    journal.Stop();
}

// A restart while a record is being written, its segment parked.
void RestartUnder(Journal& journal, JournalReader& reader) {
    ASSERT_EQ(reader.Next(), nullptr);
    reader.PassOver(); // as if given up
    ASSERT_TRUE(journal.Restart(reader.Position(), 0, 0, 0, {}));
    reader.Reset();
}

// A segment whose writer stopped is waited for once. A segment parked after
// it is waited for as long as its own writer is inside, even once the
// stopped one left after all.
TEST(JournalReader, OnlyASegmentGivenUpOnIsNotWaitedForAgain) {
    TestJournal test("given-up");
    Journal& journal = *test;
    JournalReader reader(journal);
    Journal::Slot stopped = Record(journal, 1);
    ASSERT_NE(stopped.record, nullptr);
    RestartUnder(journal, reader);
    journal.FreeParked(20);
    Journal::Slot busy = Record(journal, 2);
    ASSERT_NE(busy.record, nullptr);
    RestartUnder(journal, reader);
    EXPECT_EQ(test.Segments(), 2u);
    Journal::Commit(stopped);
    std::thread writer([&] {
        Sleep(50);
        Journal::Commit(busy);
    });
    journal.FreeParked(10000);
    EXPECT_EQ(test.Segments(), 0u) << "did not wait for the busy writer";
    writer.join();
    journal.Stop();
}

// The renderer touches the pages of the segment in use while a caller
// writes there: every record read back is as it was written, across the
// segments the writer fills meanwhile.
TEST(Journal, TouchingPagesAheadChangesNoRecord) {
    TestJournal test("touch");
    Journal& journal = *test;
    constexpr std::uint32_t Records = 40000;
    constexpr std::uint32_t Size = 512;
    std::atomic<bool> writing{true};
    std::thread toucher([&] {
        while (writing)
            journal.PrepareAhead();
    });
    for (std::uint32_t i = 0; i < Records; ++i) {
        Journal::Slot slot = journal.Reserve(Size);
        ASSERT_NE(slot.record, nullptr) << i;
        slot.record->kind = 7;
        slot.record->threadId = i;
        std::memset(reinterpret_cast<char*>(slot.record) + sizeof(RecordHeader), i & 0xFF,
                    Size - sizeof(RecordHeader));
        Journal::Commit(slot);
    }
    writing = false;
    toucher.join();
    JournalReader reader(journal);
    std::uint32_t read = 0;
    for (const RecordHeader* record; (record = reader.Next()) != nullptr; ++read) {
        ASSERT_EQ(record->threadId, read);
        const auto* body = reinterpret_cast<const unsigned char*>(record) + sizeof(RecordHeader);
        ASSERT_EQ(std::count(body, body + Size - sizeof(RecordHeader), read & 0xFF),
                  static_cast<std::ptrdiff_t>(Size - sizeof(RecordHeader)))
            << read;
    }
    EXPECT_EQ(read, Records);
    journal.Stop();
}

// Pages are touched a window ahead of the writers, not a whole segment:
// the renderer is asked for more as the writers come near the end of what
// was touched, long before the segment is full, and not for every record.
// The next segment's file is made once the generation has grown: past the
// middle of its first segment, or into a second one.
TEST(Journal, WritersAskForPagesAheadAsTheyGo) {
    TestJournal test("window");
    Journal& journal = *test;
    const HANDLE wanted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    journal.SignalPagesWanted(wanted);
    journal.PrepareAhead();
    constexpr std::uint32_t Size = 4096;
    const auto write = [&](std::uint32_t bytes) {
        for (std::uint32_t written = 0; written < bytes; written += Size) {
            Journal::Slot slot = journal.Reserve(Size);
            ASSERT_NE(slot.record, nullptr);
            Journal::Commit(slot);
        }
    };
    write(64 * 1024);
    EXPECT_FALSE(journal.PagesWanted());
    EXPECT_EQ(WaitForSingleObject(wanted, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    write(JournalSegmentSize / 4);
    EXPECT_TRUE(journal.PagesWanted());
    EXPECT_EQ(WaitForSingleObject(wanted, 0), WAIT_OBJECT_0);
    ResetEvent(wanted);
    journal.PrepareAhead();
    EXPECT_FALSE(journal.PagesWanted());
    EXPECT_EQ(test.Segments(), 1u) << "a spare made before the segment in use was half full";
    write(JournalSegmentSize / 4);
    ASSERT_TRUE(journal.PagesWanted());
    journal.PrepareAhead();
    EXPECT_EQ(test.Segments(), 2u) << "no spare once the segment in use was half full";
    write(JournalSegmentSize / 2); // into the spare, which is not half full yet
    journal.PrepareAhead();
    EXPECT_EQ(test.Segments(), 3u) << "no spare for a generation grown past one segment";
    journal.Stop();
    CloseHandle(wanted);
}

// With no device open the renderer leaves the writers' ask for pages
// standing, and they don't ask twice: a device that opens asks again, so
// that its calls find pages touched.
TEST(Journal, AnOpeningDeviceAsksForPagesWhileAnEarlierAskStands) {
    TestJournal test("opening");
    Journal& journal = *test;
    const HANDLE wanted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    journal.SignalPagesWanted(wanted);
    Journal::Slot slot = journal.Reserve(4096);
    ASSERT_NE(slot.record, nullptr);
    Journal::Commit(slot);
    ASSERT_TRUE(journal.PagesWanted()) << "a new journal wants its first pages touched";
    ASSERT_EQ(WaitForSingleObject(wanted, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    journal.AskForPages();
    EXPECT_EQ(WaitForSingleObject(wanted, 0), WAIT_OBJECT_0);
    journal.Stop();
    CloseHandle(wanted);
}

// Unmapping a segment takes a millisecond: the calling thread that fills a
// segment goes on into the next one and leaves the view of the full one to
// the renderer, which gives it back once no writer is still inside. The
// newest full one stays mapped, for reuse, while the renderer is no more
// than a segment behind.
TEST(Journal, TheRendererUnmapsFullSegmentsOnceTheirWritersLeft) {
    TestJournal test("unmap");
    Journal& journal = *test;
    const auto fill = [&](const Segment& segment) {
        while (journal.End().segment == segment.Index()) {
            Journal::Slot slot = journal.Reserve(64 * 1024);
            ASSERT_NE(slot.record, nullptr);
            Journal::Commit(slot);
        }
    };
    const SegmentPtr first = journal.First();
    fill(*first);
    EXPECT_NE(first->Writable(), nullptr) << "unmapped by the writer that filled it";
    journal.PrepareAhead();
    EXPECT_NE(first->Writable(), nullptr) << "unmapped with the renderer a segment behind";

    Journal::Slot inside = journal.Reserve(4096);
    ASSERT_NE(inside.record, nullptr);
    const SegmentPtr second = journal.SegmentAfter(first->Index());
    ASSERT_EQ(second.get(), inside.segment);
    fill(*second);
    journal.PrepareAhead();
    EXPECT_EQ(first->Writable(), nullptr) << "the renderer two segments behind kept it mapped";
    EXPECT_NE(second->Writable(), nullptr) << "unmapped under a writer still inside";
    inside.record->threadId = 42;
    Journal::Commit(inside);
    journal.PrepareAhead();
    EXPECT_EQ(second->Writable(), nullptr);
    EXPECT_NE(journal.SegmentAfter(second->Index())->Writable(), nullptr);
    journal.Stop();
}

// Writes records of 4 KB, each with its number as its thread and in every
// byte of its body, and reads them back in order as the renderer does,
// starting a generation at each segment it enters.
class NumberedRecords {
public:
    explicit NumberedRecords(Journal& journal) : journal_(journal), reader_(journal) {}

    Journal::Slot Begin() {
        Journal::Slot slot = journal_.Reserve(Size);
        if (slot.record) {
            slot.record->threadId = written_;
            std::memset(reinterpret_cast<char*>(slot.record) + sizeof(RecordHeader),
                        written_ & 0xFF, Size - sizeof(RecordHeader));
        }
        ++written_;
        return slot;
    }
    void Write() {
        Journal::Slot slot = Begin();
        ASSERT_NE(slot.record, nullptr);
        Journal::Commit(slot);
    }
    void WriteUntil(std::uint64_t segment, std::uint64_t offset) {
        while (journal_.End().segment < segment ||
               (journal_.End().segment == segment && journal_.End().offset < offset))
            Write();
    }
    // Expects each record read to be the next one written, as it was written.
    void Render() {
        for (;;) {
            const RecordHeader* record = reader_.Next();
            if (!record && reader_.AtUnfinished()) {
                reader_.PassOver(); // as if given up
                ++read_;
                continue;
            }
            if (!record)
                return;
            ASSERT_EQ(record->threadId, read_);
            const auto* body = reinterpret_cast<const unsigned char*>(record) + sizeof *record;
            ASSERT_EQ(std::count(body, body + Size - sizeof *record, read_ & 0xFF),
                      static_cast<std::ptrdiff_t>(Size - sizeof *record))
                << read_;
            ++read_;
            if (reader_.EnteredSegment())
                journal_.StartGenerationAt(*reader_.CurrentSegment(), 0, 0, 0, {});
        }
    }
    // The first segment filled and rendered while the writers are in the
    // second; with spare, the writers go on past its middle, where the
    // renderer makes the spare.
    void RenderFirstSegment(bool spare) {
        WriteUntil(1, 0);
        Render();
        if (spare) {
            WriteUntil(1, JournalSegmentSize / 2 + 4096);
            journal_.PrepareAhead();
        }
    }
    // Into the spare, fewer than a segment holds, and everything read back.
    void WriteIntoTheSpareAndRender() {
        WriteUntil(2, 64 * 1024);
        Render();
        EXPECT_EQ(read_, written_);
    }

private:
    static constexpr std::uint32_t Size = 4096;
    Journal& journal_;
    JournalReader reader_;
    std::uint32_t written_ = 0;
    std::uint32_t read_ = 0;
};

// A segment rendered while the writers were in the next one is the spare
// after that, cleared and renumbered with its pages still mapped: the
// writers fault on none of them, its old records never come back, and its
// old file name is gone.
TEST(Journal, ARenderedSegmentIsClearedAndReusedAsTheNextSpare) {
    TestJournal test("reuse");
    Journal& journal = *test;
    NumberedRecords records(journal);
    const SegmentPtr first = journal.First();
    const unsigned char* const pages = first->Writable();
    records.RenderFirstSegment(true);
    EXPECT_EQ(first->Index(), 2u) << "not reused";
    EXPECT_EQ(first->Writable(), pages) << "mapped anew";
    EXPECT_FALSE(test.Has(".journal-000000"));
    EXPECT_FALSE(test.Has(ClearingSegmentSuffix));
    EXPECT_TRUE(test.Has(".journal-000002"));

    records.WriteIntoTheSpareAndRender(); // fewer records than it held before
    EXPECT_EQ(journal.SegmentAfter(1), first);
    journal.Stop();
}

// A record begun in a segment and never finished (its thread stopped while
// writing it) keeps the segment from reuse: the thread may yet write there.
TEST(Journal, ASegmentWithARecordNotFinishedIsNeverReused) {
    TestJournal test("unfinished");
    Journal& journal = *test;
    NumberedRecords records(journal);
    const SegmentPtr first = journal.First();
    Journal::Slot stopped = records.Begin();
    ASSERT_NE(stopped.record, nullptr);
    records.RenderFirstSegment(true);
    EXPECT_EQ(first->Index(), 0u) << "reused under a writer";
    Journal::Commit(stopped); // late: it was given up
    records.WriteIntoTheSpareAndRender();
    journal.Stop();
}

// A renderer that finds no call for a round lets go of the segment it kept
// for reuse: an idle application keeps no more journal than it uses.
TEST(Journal, ASegmentKeptForReuseGoesWhenCallsStop) {
    TestJournal test("idle");
    Journal& journal = *test;
    NumberedRecords records(journal);
    records.RenderFirstSegment(false);
    EXPECT_TRUE(test.Has(".journal-000000")) << "not kept for reuse";
    journal.DropRetired();
    EXPECT_FALSE(test.Has(".journal-000000"));
    EXPECT_EQ(test.Segments(), 1u);
    journal.Stop();
}

} // namespace
