// Times the replay device's reading of a long recording: the committed trace
// log's header once, then its calls (with the lines under them) again and
// again, each round later than the last, to about 100 MB on disk; opened as
// the device opens it, three times, the middle time shown, with the
// process's peak memory before and after.

#include "replay/RecordingFile.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t FileBytes = 100ull << 20;
// Each round of the session's calls starts this much after the last began.
constexpr long long RoundUs = 100000;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

// A call's line begins with its moment in 12 columns; the lines under it
// with spaces.
bool IsCallLine(const std::string& line) {
    return line.size() > 12 && line[11] != ' ' && line.compare(0, 4, "    ") == 0;
}

long long MomentUs(const std::string& line) {
    const std::string seconds = line.substr(0, 12);
    const std::size_t point = seconds.find('.');
    return std::stoll(seconds.substr(0, point)) * 1000000 + std::stoll(seconds.substr(point + 1));
}

// The recording written, its size and calls; false when the fixture is missing.
bool WriteRecording(const std::wstring& path, std::uint64_t& bytes, std::uint64_t& calls) {
    std::ifstream fixture(PXM_REPLAY_FIXTURE, std::ios::binary);
    const std::vector<std::string> lines =
        Lines(std::string(std::istreambuf_iterator<char>(fixture), {}));
    const auto columns = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.compare(0, 22, "     seconds  thread  ") == 0;
    });
    const auto summary = std::find(lines.begin(), lines.end(), "Summary\r\n");
    if (columns == lines.end() || summary == lines.end())
        return false;
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    std::string chunk;
    bytes = calls = 0;
    for (auto line = lines.begin(); line <= columns; ++line)
        chunk += *line;
    for (long long round = 0; bytes + chunk.size() < FileBytes; ++round) {
        for (auto line = columns + 1; line != summary - 1; ++line) {
            if (!IsCallLine(*line)) {
                chunk += *line;
                continue;
            }
            const long long us = MomentUs(*line) + round * RoundUs;
            char moment[32];
            std::snprintf(moment, sizeof moment, "%5lld.%06lld", us / 1000000, us % 1000000);
            chunk += moment + line->substr(12);
            ++calls;
        }
        out << chunk;
        bytes += chunk.size();
        chunk.clear();
    }
    return static_cast<bool>(out.flush());
}

PROCESS_MEMORY_COUNTERS Memory() {
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory;
}

} // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"replay_open_bench.txt";
    std::uint64_t bytes = 0, written = 0;
    if (!WriteRecording(path, bytes, written)) {
        std::printf("replay_open: no fixture at %s\n", PXM_REPLAY_FIXTURE);
        return 1;
    }
    const PROCESS_MEMORY_COUNTERS before = Memory();
    std::vector<double> times;
    std::uint64_t calls = 0, damaged = 0;
    for (int run = 0; run < 3; ++run) {
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        const auto file = RecordingFile::Open(path, why);
        Recording recording;
        if (!file || !recording.Open(*file, why)) {
            std::printf("replay_open: the recording %s\n", why.c_str());
            DeleteFileW(path.c_str());
            return 1;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        calls = recording.CallCount();
        damaged = recording.Damaged();
    }
    const PROCESS_MEMORY_COUNTERS after = Memory();
    DeleteFileW(path.c_str());
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double mb = bytes / 1048576.0;
    std::printf("replay_open bits=%u file_mb=%.1f calls=%llu (written %llu) damaged=%llu "
                "open_ms=%.0f (%.0f,%.0f,%.0f) mb_per_s=%.0f peak_working_set_mb=%.1f "
                "(before %.1f) peak_pagefile_mb=%.1f (before %.1f)\n",
                static_cast<unsigned>(sizeof(void*) * 8), mb,
                static_cast<unsigned long long>(calls), static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(damaged), sorted[1], times[0], times[1], times[2],
                mb / (sorted[1] / 1000), after.PeakWorkingSetSize / 1048576.0,
                before.PeakWorkingSetSize / 1048576.0, after.PeakPagefileUsage / 1048576.0,
                before.PeakPagefileUsage / 1048576.0);
    return 0;
}
