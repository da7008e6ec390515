// Completing the traces of processes that ended without completing them.
// Their journals are input from disk: checked before any of it is used, and
// set aside, never retried, when the checks fail.

#include "probe/leftbehind/LeftBehind.h"

#include "probe/capture/CallTable.h"
#include "probe/journal/Journal.h"
#include "probe/journal/core/JournalCheck.h"
#include "platform/KernelHandle.h"
#include "platform/ProcessCreation.h"
#include "probe/render/TraceFiles.h"
#include "platform/WidePath.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

const char* const DamagedFolder = "Damaged";

// Where left-behind journals are, where their traces go, and the trace of
// the process completing them.
struct Folders {
    std::string journals;
    std::string traces;
    std::string completer;
};

// "Journals\Damaged\": the Damaged subfolder as the product folder shows it.
std::string DamagedLabel(const std::string& journals) {
    const std::string inside = journals.substr(0, journals.size() - 1);
    return inside.substr(inside.find_last_of('\\') + 1) + "\\" + DamagedFolder + "\\";
}

// One segment file opened for this process alone.
struct Opened {
    std::string name;
    MappedFile file;
    MappedView view;
};

// Why a segment file could not be opened for this process alone.
enum class Unopened { Held, Empty, Unmappable };

Unopened WhyUnopened(const std::string& path) {
    const FileHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.get(), &size))
        return Unopened::Held;
    return size.QuadPart == 0 ? Unopened::Empty : Unopened::Unmappable;
}

// A spare segment is made zero-filled and gets its header when taken into
// use; a segment rendered already is cleared for reuse under a name of its own.
bool Unused(const Opened& segment) {
    const std::string& name = segment.name;
    const std::size_t suffix = sizeof ClearingSegmentSuffix - 1;
    if (name.size() > suffix &&
        name.compare(name.size() - suffix, suffix, ClearingSegmentSuffix) == 0)
        return true;
    const unsigned char* data = segment.view.Data();
    return std::all_of(data, data + segment.file.Size(), [](unsigned char c) { return c == 0; });
}

std::uint64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data))
        return 0;
    return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// The segment files of each left-behind trace in folder (of one, if named),
// by trace name.
std::map<std::string, std::vector<std::string>> FindJournals(const std::string& folder,
                                                             const std::string& trace = "*") {
    std::map<std::string, std::vector<std::string>> journals;
    WIN32_FIND_DATAW found;
    const FindHandle search(
        FindFirstFileW(WidePath(folder + trace + ".journal-*").c_str(), &found));
    if (!search)
        return journals;
    do {
        const std::string name = Utf8(found.cFileName);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            journals[name.substr(0, name.rfind(".journal-"))].push_back(name);
    } while (FindNextFileW(search.get(), &found));
    return journals;
}

// Why a call table file is not opened at all: larger than any this library
// makes, it was not made by it.
std::string TooLargeForCallTable(const std::string& path) {
    return FileSize(path) > CallTableSize ? "it is larger than a call table" : "";
}

// A process that still runs keeps its journal, even where a segment of it
// could be opened; its ID and start time tell it from a later process that
// reuses the ID.
bool StillRunning(const Opened& segment) {
    if (segment.file.Size() < sizeof(SegmentHeader))
        return false;
    const auto* header = reinterpret_cast<const SegmentHeader*>(segment.view.Data());
    const KernelHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, header->processId));
    DWORD exitCode = 0;
    return process && GetExitCodeProcess(process.get(), &exitCode) && exitCode == STILL_ACTIVE &&
           ProcessCreation(process.get()) == header->processCreation;
}

// The path the system resolves a folder to, or "" when it can't be opened.
std::wstring FinalPath(const std::string& folder) {
    const FileHandle handle(CreateFileW(
        WidePath(folder).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    wchar_t path[1024];
    const DWORD length = handle ? GetFinalPathNameByHandleW(handle.get(), path, 1024, 0) : 0;
    return length > 0 && length < 1024 ? std::wstring(path, length) : std::wstring();
}

// The Damaged subfolder, made if missing, when it is a folder of its own
// inside the journal folder: a link or junction would take the files elsewhere.
bool DamagedFolderInPlace(const std::string& folder) {
    const std::string damaged = folder + DamagedFolder;
    CreateDirectoryW(WidePath(damaged).c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(WidePath(damaged).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const std::wstring inside = FinalPath(folder);
    const std::wstring expected = inside + L"\\" + WidePath(DamagedFolder);
    return !inside.empty() && CompareStringOrdinal(FinalPath(damaged).c_str(), -1, expected.c_str(),
                                                   -1, TRUE) == CSTR_EQUAL;
}

// Moves the files into the Damaged subfolder, out of the next search's way.
bool SetAside(const std::string& folder, const std::vector<std::string>& names) {
    if (!DamagedFolderInPlace(folder))
        return false;
    const std::string damaged = folder + DamagedFolder;
    bool moved = true;
    for (const std::string& name : names)
        moved &=
            MoveFileExW(WidePath(folder + name).c_str(), WidePath(damaged + "\\" + name).c_str(),
                        MOVEFILE_REPLACE_EXISTING) != FALSE;
    return moved;
}

// Opens each segment for this process alone; false when another process
// holds one. Empty files and unused spares are deleted; a file that can't
// be mapped is named in unmappable.
bool OpenSegments(const std::string& folder, const std::vector<std::string>& names,
                  std::vector<Opened>& opened, std::string& unmappable) {
    std::vector<std::string> unused;
    for (const std::string& name : names) {
        MappedFile file = MappedFile::OpenUnshared(folder + name, JournalSegmentSize);
        MappedView view = file.View();
        if (view) {
            opened.push_back({name, std::move(file), std::move(view)});
            if (Unused(opened.back())) {
                unused.push_back(name);
                opened.pop_back();
            }
            continue;
        }
        file.Close();
        switch (WhyUnopened(folder + name)) {
        case Unopened::Held:
            return false; // its process is still writing it, or another is completing it
        case Unopened::Empty:
            unused.push_back(name); // made by a process killed before it could map it
            break;
        case Unopened::Unmappable:
            unmappable = name;
            break;
        }
    }
    for (const std::string& name : unused)
        DeleteFileW(WidePath(folder + name).c_str());
    return true;
}

// The calls the process was inside the adapter with when it ended, from
// its call table, held by output until their returns show otherwise; why
// the table or a slot of it was passed over, or "".
std::string HoldCallsInFlight(TraceOutput& output, const MappedFile& table,
                              const SegmentHeader& trace) {
    const MappedView view = table.View();
    if (!view)
        return {};
    const CallTableContents contents = CheckCallTable(view.Data(), table.Size(), trace);
    for (const std::string& entry : contents.entries)
        output.Render(*reinterpret_cast<const RecordHeader*>(entry.data()));
    return contents.reason;
}

// Renders the records before the damage the verdict names, the calls still
// in flight at the end; false when the trace files could not be written.
// tableProblem: why the call table was passed over, if it was.
bool Render(const Folders& folders, std::vector<Opened>& opened, const JournalVerdict& verdict,
            const MappedFile& table, std::string& tableProblem) {
    std::vector<SegmentBytes> segments;
    for (const Opened& segment : opened)
        segments.push_back({segment.name, segment.view.Data(), segment.file.Size()});
    const SegmentBytes* start = GenerationStart(segments, verdict);
    if (!start)
        return false;
    const SegmentHeader first = *reinterpret_cast<const SegmentHeader*>(start->data);
    TraceOutput output(folders.traces + first.baseName, first);
    if (!output)
        return false;
    const std::string carry = CarryOf(start->data, start->size);
    if (!carry.empty())
        output.Resume(*reinterpret_cast<const RecordHeader*>(carry.data()));
    if (tableProblem.empty())
        tableProblem = HoldCallsInFlight(output, table, first);
    bool written = true;
    ForEachSoundRecord(segments, verdict,
                       [&](const RecordHeader& record) { return written = output.Render(record); });
    if (!written)
        return false;
    const std::int64_t last = std::max(output.LastAlive(), first.startTicks);
    output.EndCallsInFlight();
    if (!tableProblem.empty())
        output.Note(last, "The table of the calls in flight failed its checks (" + tableProblem +
                              ") and was set aside in " + DamagedLabel(folders.journals) +
                              "; the calls it held are not shown.");
    // A process ID alone is reused: the program is named too.
    const std::string program = ModulePath(nullptr);
    const std::string by = " by " + program.substr(program.find_last_of('\\') + 1) + " (process " +
                           std::to_string(GetCurrentProcessId()) +
                           (folders.completer.empty() ? "" : ", its trace " + folders.completer) +
                           ").";
    const std::string ending =
        verdict.Sound()
            ? "The process ended before it closed its devices; trace completed later" + by
            : "The process ended before it closed its devices; its journal was "
              "damaged (" +
                  verdict.fileName + ": " + verdict.reason + "), trace completed up to the damage" +
                  by;
    if (!output.Complete(last, ending))
        return false;
    if (verdict.Sound())
        for (Opened& segment : opened) {
            segment.view.reset();
            segment.file.CloseAndDelete();
        }
    return true;
}

void CompleteLeftBehind(const Folders& folders, const std::string& trace,
                        const std::vector<std::string>& names, std::vector<std::string>& notes) {
    const std::string& folder = folders.journals;
    std::vector<Opened> opened;
    std::string unmappable;
    if (!OpenSegments(folder, names, opened, unmappable) ||
        (!opened.empty() && StillRunning(opened.front())))
        return;
    JournalVerdict verdict;
    if (!unmappable.empty()) {
        verdict = {FileSize(folder + unmappable) > JournalSegmentSize
                       ? "it is larger than a journal segment"
                       : "it could not be mapped",
                   unmappable};
    } else {
        std::vector<SegmentBytes> bytes;
        for (const Opened& segment : opened)
            bytes.push_back({segment.name, segment.view.Data(), segment.file.Size()});
        const std::string base = folders.traces + trace;
        verdict = CheckJournal(bytes, {FileSize(base + ".txt"), FileSize(base + ".pcapng")});
        for (const char* extension : {".txt", ".pcapng"})
            if (verdict.headersSound && !WritableAsTrace(base + extension))
                verdict = {std::string("its trace file ") + trace + extension +
                               " is a link or has another name",
                           opened.front().name};
    }
    std::vector<std::string> kept;
    for (const Opened& segment : opened)
        kept.push_back(segment.name);
    if (!unmappable.empty())
        kept.push_back(unmappable);
    const std::string tableName = trace + ".calls";
    MappedFile table = MappedFile::OpenUnshared(folder + tableName, CallTableSize);
    std::string tableProblem = TooLargeForCallTable(folder + tableName);
    // What makes a completion fail (memory, most likely) would make it fail
    // again in every later process: the journal is set aside like a damaged one.
    try {
        if (verdict.headersSound && !opened.empty() &&
            !Render(folders, opened, verdict, table, tableProblem))
            return;
    } catch (const std::exception& failure) {
        verdict = {std::string("its completion failed: ") + failure.what(), kept.front()};
    }
    opened.clear();
    if (verdict.Sound() && tableProblem.empty()) {
        table.CloseAndDelete();
        return;
    }
    const bool hadTable = table || !tableProblem.empty();
    table.Close();
    if (verdict.Sound()) { // the line in the trace says so
        SetAside(folder, {tableName});
        return;
    }
    if (hadTable)
        kept.push_back(tableName);
    const bool moved = SetAside(folder, kept);
    notes.push_back("A journal left behind failed its checks (" + verdict.fileName + ": " +
                    verdict.reason + ") and " +
                    (moved ? "was set aside in " + DamagedLabel(folder) + "."
                           : std::string("could not be set aside.")));
}

// The call tables of processes that ended with their traces complete.
void DeleteUnusedCallTables(const std::string& folder) {
    WIN32_FIND_DATAW found;
    const FindHandle search(FindFirstFileW(WidePath(folder + "*.calls").c_str(), &found));
    if (!search)
        return;
    do {
        const std::string name = Utf8(found.cFileName);
        if (!FindJournals(folder, name.substr(0, name.size() - 6)).empty())
            continue;
        if (TooLargeForCallTable(folder + name).empty())
            MappedFile::OpenUnshared(folder + name, CallTableSize).CloseAndDelete();
        else
            SetAside(folder, {name});
    } while (FindNextFileW(search.get(), &found));
}

} // namespace

std::vector<std::string> RenderLeftBehind(const std::string& journals, const std::string& traces,
                                          const std::string& completer) {
    const Folders folders = {journals, traces, completer};
    std::vector<std::string> notes;
    for (const auto& [trace, names] : FindJournals(journals))
        CompleteLeftBehind(folders, trace, names, notes);
    DeleteUnusedCallTables(journals);
    return notes;
}

std::vector<std::string> CompleteAllLeftBehind(const std::string& journals,
                                               const std::string& traces,
                                               const std::string& completer) {
    std::vector<std::string> notes = RenderLeftBehind(journals, traces, completer);
    for (std::string& note : RenderLeftBehind(traces, traces, completer))
        notes.push_back(std::move(note));
    return notes;
}
