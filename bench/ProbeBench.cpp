// Times round trips (one CAN frame written, its echo read) through
// PXM61907.dll, tracing, against the same calls made on the loopback adapter
// directly, in the same run, at no adapter latency and at 50 us per call.
// With --burst: a million CAN frames written and read back both ways, three
// times, the process's peak working set, and how many frames each trace file
// holds of a burst.
// With --empty-reads: the journal's bytes on disk after a million reads
// that found nothing, with the device still open.
// With --failing-open: how long a PassThruOpen that finds no adapter takes
// while three journals of killed processes wait to be completed.
// With --latency US: the round trips at that adapter latency only.
// With --host US: the round trips with the adapter in a host of its own, at
// that adapter latency, and the processor time the idle host uses.
// With --host-threads N: N threads alive at once, each with a call through
// the adapter's host: how many were answered, and the address space and
// private memory of the host and of this process, before and with them.
// With --replay-pace: the demo session recorded at 4 ms per adapter call,
// then replayed from its trace by BUSPEEK_PROBE Replay as recorded and as
// fast as possible, three times each, the middle times shown.
// With --paced-writes SECONDS: a CAN frame (ID 0x7AB) written through the
// device every millisecond, as a busy bus carries them, for a live capture
// to time.

#include "DeviceLibrary.h"
#include "Session.h"
#include "passthru/DeviceEntry.h"
#include "platform/Module.h"
#include "support/RunProgram.h"
#include "support/TestRegistry.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string LoopbackName = "ORVELD Bench - LOOPBACK";
const char* const ReplayKey = "Software\\ORVELD\\BUSPEEK_PROBE";

std::string Dir() {
    return ExecutableDirectory();
}

void Register() {
    const std::string adapterKey = std::string(DeviceListKey) + "\\" + LoopbackName;
    testreg::CreateKey(adapterKey);
    testreg::SetValue(adapterKey, "FunctionLibrary",
                      testreg::Sz(Dir() + "..\\tests\\J2534Loopback.dll"));
    testreg::CreateKey(OwnKeyPath);
    testreg::SetValue(OwnKeyPath, "TraceAdapter", testreg::Sz(LoopbackName));
}

struct CanChannel {
    const J2534Functions& api;
    unsigned long device = 0;
    unsigned long channel = 0;

    explicit CanChannel(const J2534Functions& functions) : api(functions) {
        api.PassThruOpen(nullptr, &device);
        api.PassThruConnect(device, CAN, 0, 500000, &channel);
        PASSTHRU_MSG any = MakeMessage(CAN, std::string(4, '\0'));
        unsigned long filter = 0;
        api.PassThruStartMsgFilter(channel, PASS_FILTER, &any, &any, nullptr, &filter);
        SCONFIG loopback[] = {{LOOPBACK, 1}};
        SCONFIG_LIST list = {1, loopback};
        api.PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    }
    ~CanChannel() { api.PassThruClose(device); }
};

// Microseconds per round trip over count round trips of one session.
double RoundTripUs(const J2534Functions& api, int count) {
    CanChannel can(api);
    PASSTHRU_MSG frame = MakeMessage(CAN, std::string("\x00\x00\x01\x23\x01\x02\x03\x04", 8));
    PASSTHRU_MSG echo;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        unsigned long written = 1, read = 1;
        api.PassThruWriteMsgs(can.channel, &frame, &written, 0);
        if (api.PassThruReadMsgs(can.channel, &echo, &read, 0) != STATUS_NOERROR || read != 1)
            std::printf("warning: no echo\n");
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
               .count() /
           count;
}

// Each call of the adapter takes latencyUs on average, give or take a tenth:
// a wait of one fixed length falls into step with the rest of the loop, and
// the time added per call then swings by a quarter of a microsecond from
// one latency to the next.
void SetLatency(int latencyUs) {
    SetEnvironmentVariableA("J2534_LOOPBACK_LATENCY_US", std::to_string(latencyUs).c_str());
    SetEnvironmentVariableA("J2534_LOOPBACK_LATENCY_SPREAD_US",
                            std::to_string(latencyUs / 10).c_str());
}

void RoundTrips(const J2534Functions& direct, const J2534Functions& ours, int latencyUs) {
    SetLatency(latencyUs);
    const int count = latencyUs == 0 ? 50000 : 4000;
    // Alternating sessions, best of each: the least disturbed by the rest of the machine.
    double bestDirect = 1e300, bestOurs = 1e300;
    for (int run = 0; run < 7; ++run) {
        bestDirect = std::min(bestDirect, RoundTripUs(direct, count));
        bestOurs = std::min(bestOurs, RoundTripUs(ours, count));
    }
    std::printf("probe_roundtrip bits=%u adapter_latency_us=%d ours_us=%.3f direct_us=%.3f "
                "ratio=%.3f added_ns_per_call=%.0f\n",
                static_cast<unsigned>(sizeof(void*) * 8), latencyUs, bestOurs, bestDirect,
                bestOurs / bestDirect, (bestOurs - bestDirect) * 1000 / 2);
}

std::uint64_t Total(const FILETIME& kernel, const FILETIME& user);

// The same round trips with the adapter in a host of its own, against the
// adapter called directly, in the same run.
void HostRoundTrips(const J2534Functions& direct, const J2534Functions& ours, int latencyUs) {
    SetLatency(latencyUs);
    const int count = latencyUs == 0 ? 5000 : 2000;
    double bestDirect = 1e300, bestHost = 1e300;
    for (int run = 0; run < 5; ++run) {
        bestDirect = std::min(bestDirect, RoundTripUs(direct, count));
        bestHost = std::min(bestHost, RoundTripUs(ours, count));
    }
    std::printf("host_roundtrip bits=%u host_bits=%u adapter_latency_us=%d host_us=%.3f "
                "direct_us=%.3f ratio=%.3f added_us_per_call=%.2f\n",
                static_cast<unsigned>(sizeof(void*) * 8), static_cast<unsigned>(sizeof(void*) * 8),
                latencyUs, bestHost, bestDirect, bestHost / bestDirect,
                (bestHost - bestDirect) / 2);
}

// Processor time a process has used, in 100 ns units.
std::uint64_t ProcessTime(HANDLE process) {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(process, &created, &ended, &kernel, &user);
    return Total(kernel, user);
}

std::string TraceBase() {
    char path[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    const std::string folder = std::string(path) + "\\BUSPEEK_PROBE\\Traces\\";
    WIN32_FIND_DATAA found;
    const std::string pattern =
        folder + "*-probe_bench-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    FindClose(search);
    const std::string name = found.cFileName;
    return folder + name.substr(0, name.size() - 4);
}

// Lines of the readable log that show a frame on a CAN channel: written,
// and all, read back included.
struct FramesInText {
    long long sent = 0;
    long long all = 0;
};

FramesInText CountFramesInText(const std::string& path) {
    std::ifstream file(path);
    FramesInText frames;
    for (std::string line; std::getline(file, line);) {
        const bool sent = line.find(" TX CAN ") != std::string::npos;
        frames.sent += sent;
        frames.all += sent || line.find(" RX CAN ") != std::string::npos;
    }
    return frames;
}

// Enhanced packet blocks of the pcapng file, walked by their lengths.
long long PacketsInPcapng(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    long long packets = 0;
    std::uint32_t head[2];
    while (file.read(reinterpret_cast<char*>(head), sizeof head) && head[1] >= 12) {
        packets += head[0] == 6;
        file.seekg(head[1] - 8, std::ios::cur);
    }
    return packets;
}

// Processor time in 100 ns units: the whole process's, and the calling thread's.
std::uint64_t Total(const FILETIME& kernel, const FILETIME& user) {
    return (std::uint64_t{kernel.dwHighDateTime} << 32 | kernel.dwLowDateTime) +
           (std::uint64_t{user.dwHighDateTime} << 32 | user.dwLowDateTime);
}

std::uint64_t OtherThreadsTime() {
    FILETIME created, ended, kernel, user, threadKernel, threadUser;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    GetThreadTimes(GetCurrentThread(), &created, &ended, &threadKernel, &threadUser);
    return Total(kernel, user) - Total(threadKernel, threadUser);
}

double BurstFramesPerSecond(const J2534Functions& api, int frames, double& closeMs) {
    constexpr int Batch = 100;
    std::vector<PASSTHRU_MSG> out(
        Batch,
        MakeMessage(CAN, std::string("\x00\x00\x01\x23\x01\x02\x03\x04\x05\x06\x07\x08", 12)));
    std::vector<PASSTHRU_MSG> in(Batch);
    std::chrono::steady_clock::time_point start, stop;
    {
        CanChannel can(api);
        start = std::chrono::steady_clock::now();
        for (int sent = 0; sent < frames; sent += Batch) {
            unsigned long written = Batch, read = Batch;
            api.PassThruWriteMsgs(can.channel, out.data(), &written, 0);
            if (api.PassThruReadMsgs(can.channel, in.data(), &read, 0) != STATUS_NOERROR ||
                read != Batch)
                std::printf("warning: echoes missing\n");
        }
        stop = std::chrono::steady_clock::now();
    }
    closeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();
    return frames / std::chrono::duration<double>(stop - start).count();
}

int Burst(const J2534Functions& direct, const J2534Functions& ours) {
    constexpr int Frames = 1000000;
    // A traced burst lasts a quarter of a second, and this machine's pace
    // changes from one second to the next: each is timed against a direct
    // burst just before it, and the middle of three ratios is shown.
    constexpr int Pairs = 3;
    double closeMs = 0;
    BurstFramesPerSecond(direct, Frames, closeMs); // warms up the adapter's heap
    std::vector<double> ratios, directFps, oursFps;
    std::uint64_t rendererTime = 0;
    for (int pair = 0; pair < Pairs; ++pair) {
        directFps.push_back(BurstFramesPerSecond(direct, Frames, closeMs));
        // Besides the calling thread, the traced burst has the renderer working.
        const std::uint64_t othersBefore = OtherThreadsTime();
        oursFps.push_back(BurstFramesPerSecond(ours, Frames, closeMs));
        rendererTime += OtherThreadsTime() - othersBefore;
        ratios.push_back(oursFps.back() / directFps.back());
    }
    std::vector<std::size_t> order(Pairs);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ratios[a] < ratios[b]; });
    const std::size_t middle = order[Pairs / 2];
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    const std::string base = TraceBase();
    const FramesInText text = CountFramesInText(base + ".txt");
    // Per call and per frame rendered: a burst that outruns the renderer has
    // calls not recorded. Each call writes or reads 100 frames.
    const double rendered = static_cast<double>(std::max(text.all, 1LL));
    const double rendererNs = rendererTime * 100.0;
    std::printf("probe_burst frames=%d ours_fps=%.0f direct_fps=%.0f ratio=%.3f "
                "ratios=%.3f,%.3f,%.3f peak_working_set_mb=%.1f recorded_txt=%lld "
                "recorded_pcapng=%lld last_close_ms=%.0f renderer_cpu_ns_per_call=%.0f "
                "renderer_cpu_ns_per_frame=%.0f\n",
                Frames, oursFps[middle], directFps[middle], ratios[middle], ratios[0], ratios[1],
                ratios[2], memory.PeakWorkingSetSize / 1048576.0, text.sent / Pairs,
                PacketsInPcapng(base + ".pcapng") / Pairs, closeMs, rendererNs / (rendered / 100),
                rendererNs / rendered);
    return 0;
}

// The bytes of this process's journal segments on disk.
double JournalMegabytes() {
    std::string base = TraceBase();
    base.replace(base.rfind("\\Traces\\"), 8, "\\Journals\\");
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((base + ".journal-*").c_str(), &found);
    double bytes = 0;
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do
        bytes += static_cast<double>(found.nFileSizeHigh) * 4294967296.0 + found.nFileSizeLow;
    while (FindNextFileA(search, &found));
    FindClose(search);
    return bytes / 1048576.0;
}

// A million single-frame writes to an adapter that returns at once, faster
// than any renderer: how large the journal grows on disk, and how long the
// close that follows waits for the trace files.
int SingleWrites(const J2534Functions& ours) {
    constexpr int Writes = 1000000;
    constexpr unsigned long Echoes = 100;
    PASSTHRU_MSG frame =
        MakeMessage(CAN, std::string("\x00\x00\x01\x23\x01\x02\x03\x04\x05\x06\x07\x08", 12));
    std::vector<PASSTHRU_MSG> echoes(Echoes);
    double largest = 0;
    double closeMs = 0;
    std::uint64_t othersBefore = 0;
    {
        CanChannel can(ours);
        othersBefore = OtherThreadsTime();
        for (int i = 1; i <= Writes; ++i) {
            unsigned long one = 1;
            ours.PassThruWriteMsgs(can.channel, &frame, &one, 0);
            if (i % Echoes == 0) {
                unsigned long read = Echoes;
                ours.PassThruReadMsgs(can.channel, echoes.data(), &read, 0);
            }
            if (i % 20000 == 0)
                largest = std::max(largest, JournalMegabytes());
        }
        const auto closing = std::chrono::steady_clock::now();
        ours.PassThruClose(can.device);
        can.device = ~0ul; // closed: the guard's close is refused harmlessly
        closeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing)
                .count();
    }
    // Every call is its own record here, one frame each: the renderer's
    // time per call, its wait at the close included.
    const double rendererNs = (OtherThreadsTime() - othersBefore) * 100.0;
    const double calls = Writes + Writes / Echoes;
    std::printf("probe_single_writes writes=%d journal_mb_largest_seen=%.1f close_ms=%.0f "
                "renderer_cpu_ns_per_call=%.0f\n",
                Writes, largest, closeMs, rendererNs / calls);
    return 0;
}

int EmptyReads(const J2534Functions& ours) {
    constexpr int Reads = 1000000;
    unsigned long device = 0, channel = 0;
    ours.PassThruOpen(nullptr, &device);
    ours.PassThruConnect(device, CAN, 0, 500000, &channel);
    double largest = 0;
    const std::uint64_t othersBefore = OtherThreadsTime();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Reads; ++i) {
        PASSTHRU_MSG msg;
        unsigned long count = 1;
        ours.PassThruReadMsgs(channel, &msg, &count, 0);
        if (i % 100000 == 99999)
            largest = std::max(largest, JournalMegabytes());
    }
    const double readsMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double atEnd = JournalMegabytes();
    Sleep(1000);
    // The renderer's time for the reads, including catching up after them.
    const double rendererMs = (OtherThreadsTime() - othersBefore) / 10000.0;
    std::printf("probe_empty_reads reads=%d journal_mb_largest_seen=%.1f journal_mb_at_end=%.1f "
                "journal_mb_1s_later=%.1f reads_ms=%.0f renderer_cpu_ms=%.0f\n",
                Reads, std::max(largest, atEnd), atEnd, JournalMegabytes(), readsMs, rendererMs);
    ours.PassThruClose(device);
    return 0;
}

int FailingOpen() {
    constexpr int Killed = 3;
    for (int i = 0; i < Killed; ++i) {
        unsigned long exitCode = 0;
        RunProgram("\"" + Dir() + "..\\tests\\j2534_client.exe\" --library \"" + Dir() +
                       "PXM61907.dll\" --killed",
                   exitCode);
    }
    testreg::SetValue(OwnKeyPath, "TraceAdapter", testreg::Sz("ORVELD Bench - NOT INSTALLED"));
    const DeviceLibrary ours = DeviceLibrary::FromPath(Dir() + "PXM61907.dll");
    unsigned long device = 0;
    const auto start = std::chrono::steady_clock::now();
    const long result = ours.Functions().PassThruOpen(nullptr, &device);
    const auto stop = std::chrono::steady_clock::now();
    std::printf("probe_failing_open left_behind=%d result=%ld ms=%.2f\n", Killed, result,
                std::chrono::duration<double, std::milli>(stop - start).count());
    return 0;
}

// Round trips through a host at one adapter latency (the host takes it from
// the environment it starts with), and what the idle host costs: the
// processor time it uses while the application holds its channel open and
// calls nothing.
// The process this one started last: the adapter's host.
DWORD ChildProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    DWORD child = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId())
            child = entry.th32ProcessID;
    CloseHandle(snapshot);
    return child;
}

void Hosted(const J2534Functions& direct, const J2534Functions& ours, int latencyUs) {
    testreg::SetValue(OwnKeyPath, "AdapterProcess", testreg::Dword(1));
    HostRoundTrips(direct, ours, latencyUs);
    CanChannel can(ours);
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ChildProcess());
    Sleep(1000); // past the last call's spin
    const std::uint64_t before = ProcessTime(process);
    Sleep(5000);
    const std::uint64_t used = ProcessTime(process) - before;
    CloseHandle(process);
    std::printf("host_idle adapter_latency_us=%d seconds=5 cpu_ms=%.1f\n", latencyUs,
                used / 10000.0);
}

// What a process has of its address space: in use (reserved or
// committed), mapped from sections (the lanes' views among them), and
// committed of its own.
struct Space {
    std::uint64_t used = 0, mapped = 0, committed = 0;
};

Space SpaceOf(HANDLE process) {
    Space space;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr;
         VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;) {
        if (region.State != MEM_FREE)
            space.used += region.RegionSize;
        if (region.State != MEM_FREE && region.Type == MEM_MAPPED)
            space.mapped += region.RegionSize;
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            space.committed += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return space;
}

struct Held {
    const J2534Functions* api;
    unsigned long device;
    HANDLE release;
    std::atomic<long> called{0}, answered{0};
};

DWORD WINAPI CallAndHold(void* parameter) {
    auto& held = *static_cast<Held*>(parameter);
    char firmware[80], dll[80], version[80];
    if (held.api->PassThruReadVersion(held.device, firmware, dll, version) == STATUS_NOERROR)
        ++held.answered;
    ++held.called;
    WaitForSingleObject(held.release, INFINITE);
    return 0;
}

void HostThreads(const J2534Functions& ours, int threads) {
    testreg::SetValue(OwnKeyPath, "AdapterProcess", testreg::Dword(1));
    Held held = {&ours, 0, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    if (ours.PassThruOpen(nullptr, &held.device) != STATUS_NOERROR) {
        std::printf("host_threads: no device\n");
        return;
    }
    char firmware[80], dll[80], version[80];
    ours.PassThruReadVersion(held.device, firmware, dll, version);
    const HANDLE host =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ChildProcess());
    const HANDLE self = GetCurrentProcess();
    const Space hostBefore = SpaceOf(host), ownBefore = SpaceOf(self);
    std::vector<HANDLE> running;
    for (int i = 0; i < threads; ++i)
        if (const HANDLE thread = CreateThread(nullptr, 64 * 1024, CallAndHold, &held,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr))
            running.push_back(thread);
    // Calls that never come back are counted as such, not waited for.
    for (int waited = 0; held.called < threads && waited < 300; ++waited)
        Sleep(100);
    const Space hostNow = SpaceOf(host), ownNow = SpaceOf(self);
    const auto show = [threads](const char* side, const Space& before, const Space& now) {
        const auto perThread = [threads](std::uint64_t from, std::uint64_t to) {
            return (static_cast<double>(to) - static_cast<double>(from)) / 1024 / threads;
        };
        std::printf(" %s_address_space_mb=%.1f (before %.1f) %s_kb_per_thread=%.0f"
                    " %s_lane_view_kb_per_thread=%.0f %s_committed_kb_per_thread=%.0f",
                    side, now.used / 1048576.0, before.used / 1048576.0, side,
                    perThread(before.used, now.used), side, perThread(before.mapped, now.mapped),
                    side, perThread(before.committed, now.committed));
    };
    std::printf("host_threads bits=%u threads=%d answered=%ld",
                static_cast<unsigned>(sizeof(void*) * 8), threads, held.answered.load());
    show("host", hostBefore, hostNow);
    show("app", ownBefore, ownNow);
    std::printf("\n");
    std::fflush(stdout);
    if (held.answered < threads) {
        // Threads stuck in calls that never return: nothing orderly is left.
        testreg::DeleteTree(OwnKeyPath);
        testreg::DeleteTree(DeviceListKey);
        TerminateProcess(GetCurrentProcess(), 0);
    }
    SetEvent(held.release);
    for (const HANDLE thread : running) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(held.release);
    CloseHandle(host);
    ours.PassThruClose(held.device);
}

int PacedWrites(const J2534Functions& ours, int seconds) {
    CanChannel can(ours);
    PASSTHRU_MSG frame = MakeMessage(CAN, std::string("\x00\x00\x07\xAB\x01\x02\x03\x04", 8));
    const int count = seconds * 1000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        while (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(i))
            Sleep(1);
        unsigned long written = 1, read = 1;
        PASSTHRU_MSG echo;
        ours.PassThruWriteMsgs(can.channel, &frame, &written, 0);
        ours.PassThruReadMsgs(can.channel, &echo, &read, 0); // the loopback's echo
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("probe_paced_writes frames=%d per_second=%.0f\n", count, count / elapsed);
    return 0;
}

// The middle of three timings of the demo session through a library.
double SessionMs(const J2534Functions& api, std::string& transcript) {
    std::vector<double> ms;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        transcript = RunDemoSession(api);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[1];
}

void SetReplayTiming(DWORD asRecorded) {
    RegSetKeyValueA(HKEY_CURRENT_USER, ReplayKey, "ReplayTiming", REG_DWORD, &asRecorded,
                    sizeof asRecorded);
}

int ReplayPace(const J2534Functions& ours) {
    SetLatency(4000);
    std::string recorded, replayed, fast;
    const auto start = std::chrono::steady_clock::now();
    recorded = RunDemoSession(ours);
    const double recordedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    SetLatency(0);
    const std::string trace = TraceBase() + ".txt";
    RegSetKeyValueA(HKEY_CURRENT_USER, ReplayKey, "ReplayTrace", REG_SZ, trace.c_str(),
                    static_cast<DWORD>(trace.size() + 1));
    const DeviceLibrary replay = DeviceLibrary::FromPath(Dir() + "PXM61907Replay.dll");
    if (!replay) {
        std::printf("replay_pace: the replay library is missing\n");
        return 1;
    }
    SetReplayTiming(1);
    const double asRecordedMs = SessionMs(replay.Functions(), replayed);
    SetReplayTiming(0);
    const double fastMs = SessionMs(replay.Functions(), fast);
    RegDeleteTreeA(HKEY_CURRENT_USER, ReplayKey);
    std::printf("replay_pace bits=%u recorded_ms=%.1f as_recorded_ms=%.1f ratio=%.3f "
                "fast_ms=%.2f fast_ratio=%.3f same_transcript=%s\n",
                static_cast<unsigned>(sizeof(void*) * 8), recordedMs, asRecordedMs,
                asRecordedMs / recordedMs, fastMs, fastMs / recordedMs,
                replayed == recorded && fast == recorded ? "yes" : "no");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Register();
    const DeviceLibrary direct = DeviceLibrary::FromPath(Dir() + "..\\tests\\J2534Loopback.dll");
    const DeviceLibrary ours = DeviceLibrary::FromPath(Dir() + "PXM61907.dll");
    if (!direct || !ours) {
        std::printf("probe_roundtrip: the libraries are missing\n");
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--failing-open") == 0) {
        FailingOpen();
        testreg::DeleteTree(OwnKeyPath);
        testreg::DeleteTree(DeviceListKey);
        return 0;
    }
    const bool burst = argc > 1 && std::strcmp(argv[1], "--burst") == 0;
    const bool option = argc > 2;
    if (option && std::strcmp(argv[1], "--latency") == 0)
        RoundTrips(direct.Functions(), ours.Functions(), std::atoi(argv[2]));
    else if (option && std::strcmp(argv[1], "--paced-writes") == 0)
        PacedWrites(ours.Functions(), std::atoi(argv[2]));
    else if (argc > 1 && std::strcmp(argv[1], "--empty-reads") == 0)
        EmptyReads(ours.Functions());
    else if (argc > 1 && std::strcmp(argv[1], "--replay-pace") == 0)
        ReplayPace(ours.Functions());
    else if (argc > 1 && std::strcmp(argv[1], "--single-writes") == 0)
        SingleWrites(ours.Functions());
    else if (burst)
        Burst(direct.Functions(), ours.Functions());
    else if (option && std::strcmp(argv[1], "--host-threads") == 0)
        HostThreads(ours.Functions(), std::atoi(argv[2]));
    else if (option && std::strcmp(argv[1], "--host") == 0)
        Hosted(direct.Functions(), ours.Functions(), std::atoi(argv[2]));
    else
        for (int latency : {0, 50})
            RoundTrips(direct.Functions(), ours.Functions(), latency);
    // The traces are the benchmark's own: none of them is worth keeping.
    const std::string base = TraceBase();
    DeleteFileA((base + ".txt").c_str());
    DeleteFileA((base + ".pcapng").c_str());
    testreg::DeleteTree(OwnKeyPath);
    testreg::DeleteTree(DeviceListKey);
    return 0;
}
