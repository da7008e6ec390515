#include "live/LiveCapture.h"

#include "platform/FileHandle.h"
#include "live/TraceWatch.h"
#include "live/core/TraceFollower.h"
#include "platform/KernelHandle.h"
#include "probe/render/TraceFiles.h"
#include "probe/render/TraceFolder.h"
#include "platform/WidePath.h"

#include <tlhelp32.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// The renderer writes at least every 100 ms; looking five times as often
// adds little to that, so that Wireshark has a message within a quarter of a
// second of its call. A look is a file size asked per trace followed.
constexpr DWORD LookEveryMs = 20;
constexpr ULONGLONG ScanFolderEveryMs = 250;
// A trace whose process has ended is let go once nothing has come for this long.
constexpr ULONGLONG LetGoAfterMs = 3000;

std::uint64_t UnixMicroseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return (ticks - 116444736000000000ull) / 10;
}

std::uint64_t FileSize(const FileHandle& file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// One trace file read as it grows. Others write and delete it meanwhile.
struct FollowedTrace {
    FileHandle file;
    TraceFollower follower;
    ULONGLONG lastGrowth;
};

// From the start, or from skip, or from its end when fromNow.
std::unique_ptr<FollowedTrace> Follow(const std::string& traces, const std::string& baseName,
                                      bool fromNow, std::uint64_t skip = 0) {
    FileHandle file(CreateFileW(WidePath(traces + baseName + ".pcapng").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!file)
        return nullptr;
    if (fromNow)
        skip = FileSize(file);
    return std::make_unique<FollowedTrace>(FollowedTrace{
        std::move(file), TraceFollower(TraceProcessOf(baseName).label, skip), GetTickCount64()});
}

// Takes the next part of what the file holds beyond where the follower
// stands; whether there may be more.
bool ReadNew(FollowedTrace& trace, LiveStream& stream, std::vector<unsigned char>& buffer) {
    const std::uint64_t at = trace.follower.Offset();
    const std::uint64_t size = FileSize(trace.file);
    if (size <= at)
        return false;
    const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(size - at, 2 * MaxTraceBlock));
    buffer.resize(wanted);
    OVERLAPPED from = {};
    from.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
    from.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD read = 0;
    if (!ReadFile(trace.file.get(), buffer.data(), wanted, &read, &from) || read == 0)
        return false;
    trace.follower.Take(buffer.data(), read, stream, UnixMicroseconds());
    if (trace.follower.Offset() == at)
        return false; // the rest is still being written
    trace.lastGrowth = GetTickCount64();
    return true;
}

// Wireshark, which started this program: a capture outlives it only as long
// as the pipe stays open, and an idle pipe says nothing.
KernelHandle Parent() {
    const KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    if (snapshot.get() == INVALID_HANDLE_VALUE)
        return {};
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == self && entry.th32ParentProcessID != 0)
            return KernelHandle(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ParentProcessID));
    return {};
}

class LiveCapture {
public:
    LiveCapture(const ExtcapRequest& request, HANDLE pipe)
        : filter_(request.processFilter), pipe_(pipe), traces_(TraceFolder()),
          journals_(JournalFolder()), stream_(out_) {}

    int Run() {
        // Processes already writing are followed from now on.
        Scan(true);
        const KernelHandle parent = Parent();
        ULONGLONG lastScan = GetTickCount64();
        for (;;) {
            if (!WriteOut())
                return 0; // Wireshark stopped the capture
            if (parent && WaitForSingleObject(parent.get(), LookEveryMs) == WAIT_OBJECT_0)
                return 0;
            if (!parent)
                Sleep(LookEveryMs);
            if (GetTickCount64() - lastScan >= ScanFolderEveryMs) {
                Scan(false);
                lastScan = GetTickCount64();
            }
            // What a long file holds goes out a part at a time.
            for (auto& [name, trace] : followed_)
                while (ReadNew(*trace, stream_, buffer_))
                    if (!WriteOut())
                        return 0;
            LetGo();
        }
    }

private:
    bool WriteOut() {
        std::uint64_t written = 0;
        return WriteAll(pipe_, out_, written);
    }

    // Traces not seen before: from their start if they are new, or from now
    // when the capture began while they were being written. A trace not
    // followed grows when another process completes what a killed one left:
    // it is followed again for what it gains.
    void Scan(bool atStart) {
        if (traces_.empty())
            return;
        const std::map<std::string, std::uint64_t> sizes = TraceSizes(traces_);
        for (auto at = resting_.begin(); at != resting_.end();)
            at = sizes.count(at->first) ? std::next(at) : resting_.erase(at);
        for (const auto& [name, size] : sizes) {
            if (const auto rest = resting_.find(name); rest != resting_.end()) {
                if (size > rest->second.size)
                    if (auto trace = Follow(traces_, name, false, rest->second.offset)) {
                        followed_[name] = std::move(trace);
                        resting_.erase(rest);
                    }
                continue;
            }
            if (!seen_.insert(name).second ||
                !ProgramMatches(TraceProcessOf(name).program, filter_))
                continue;
            if (atStart && !BeingWritten(journals_, name)) {
                resting_[name] = {size, size};
                continue;
            }
            if (auto trace = Follow(traces_, name, atStart))
                followed_[name] = std::move(trace);
        }
    }

    // Traces whose processes have ended and whose files have stopped growing.
    void LetGo() {
        const ULONGLONG now = GetTickCount64();
        for (auto at = followed_.begin(); at != followed_.end();) {
            const bool idle = now - at->second->lastGrowth >= LetGoAfterMs;
            if (idle && !BeingWritten(journals_, at->first)) {
                resting_[at->first] = {FileSize(at->second->file), at->second->follower.Offset()};
                at = followed_.erase(at);
            } else {
                if (idle)
                    at->second->lastGrowth = now; // asked again only after a while
                ++at;
            }
        }
    }

    // A trace not followed: its file's size then, and where its new blocks start.
    struct Resting {
        std::uint64_t size;
        std::uint64_t offset;
    };

    const std::string filter_;
    const HANDLE pipe_;
    const std::string traces_;
    const std::string journals_;
    std::string out_;
    LiveStream stream_;
    std::set<std::string> seen_;
    std::map<std::string, std::unique_ptr<FollowedTrace>> followed_;
    std::map<std::string, Resting> resting_;
    std::vector<unsigned char> buffer_;
};

} // namespace

int RunLiveCapture(const ExtcapRequest& request) {
    const FileHandle pipe(CreateFileW(WidePath(request.fifo).c_str(), GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (!pipe)
        return 1;
    return LiveCapture(request, pipe.get()).Run();
}
