#pragma once

#include "ProbeFixture.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The loopback adapter traced, with an empty trace folder: the user's local
// application data, as the shell names it, under BUSPEEK_PROBE\Traces.
class TraceTest : public ProbeTest {
public:
    static std::string ProductFolder() {
        char path[MAX_PATH] = "";
        SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
        return std::string(path) + "\\BUSPEEK_PROBE";
    }
    static std::string TracesDir() { return ProductFolder() + "\\Traces\\"; }
    // The working files: journals and tables of calls in flight.
    static std::string JournalsDir() { return ProductFolder() + "\\Journals\\"; }

    // The names of the trace folder's files that match a pattern such as "*.txt".
    static std::vector<std::string> Files(const std::string& pattern) {
        return FilesIn(TracesDir(), pattern);
    }
    // The same for the journal folder.
    static std::vector<std::string> JournalFiles(const std::string& pattern) {
        return FilesIn(JournalsDir(), pattern);
    }
    static std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((folder + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(found.cFileName);
        while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }
    static std::string Bytes(const std::string& name) { return BytesIn(TracesDir(), name); }
    static std::string BytesIn(const std::string& folder, const std::string& name) {
        std::ifstream file(folder + name, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }
    // A file's bytes; a log's lines, which end in CR LF on disk (checked
    // here, for every log a test reads), with LF alone.
    static std::string Contents(const std::string& name) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0
                   ? WithoutCarriageReturns(Bytes(name), name)
                   : Bytes(name);
    }
    // The last lines of a log, in at most the last bytes of it: a burst's
    // log is more than a 32-bit test can hold in memory, twice over.
    static std::string Tail(const std::string& name, std::uint64_t bytes = 1 << 20) {
        std::ifstream file(TracesDir() + name, std::ios::binary | std::ios::ate);
        const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
        file.seekg(static_cast<std::streamoff>(size - std::min(size, bytes)));
        std::string tail(static_cast<std::size_t>(std::min(size, bytes)), '\0');
        file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        if (size > bytes)
            tail.erase(0, tail.find('\n') + 1);
        return WithoutCarriageReturns(tail, name);
    }
    // The trace, without extension, of the process a killed client's
    // transcript names; fails the test when there is not one.
    static std::string KilledClientTrace(const std::string& transcript) {
        const std::string said = "killed: process ";
        const std::size_t at = transcript.find(said);
        EXPECT_NE(at, std::string::npos) << transcript;
        if (at == std::string::npos)
            return "";
        const std::vector<std::string> found =
            Files("*-j2534_client-" +
                  std::to_string(std::stoul(transcript.substr(at + said.size()))) + ".txt");
        EXPECT_EQ(found.size(), 1u);
        return found.size() == 1 ? found[0].substr(0, found[0].size() - 4) : "";
    }
    // The one trace of a program, without extension; fails the test otherwise.
    static std::string OnlyTrace(const std::string& program) {
        const std::vector<std::string> found = Files("*-" + program + "-*.txt");
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? "" : found[0].substr(0, found[0].size() - 4);
    }
    // How often part stands in text.
    static std::size_t Occurrences(const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++found;
        return found;
    }
    // The pcapng blocks of one type, walked by their lengths: each block's
    // first body word (an interface's link type, a packet's interface).
    static std::vector<std::uint32_t> PcapngBlocks(const std::string& file, std::uint32_t wanted) {
        std::vector<std::uint32_t> found;
        for (std::size_t at = 0; at + 12 <= file.size();) {
            std::uint32_t type, length, first;
            std::memcpy(&type, file.data() + at, 4);
            std::memcpy(&length, file.data() + at + 4, 4);
            if (length < 12 || length > file.size() - at)
                break;
            std::memcpy(&first, file.data() + at + 8, 4);
            if (type == wanted)
                found.push_back(first);
            at += length;
        }
        return found;
    }
    // The log's lines before its summary, and the summary's.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines = AllLines(text);
        lines.resize(SummaryAt(lines));
        return lines;
    }
    static std::vector<std::string> SummaryLines(const std::string& text) {
        std::vector<std::string> lines = AllLines(text);
        lines.erase(lines.begin(), lines.begin() + std::min(lines.size(), SummaryAt(lines) + 1));
        return lines;
    }
    // Where the blank line before "Summary" is, or the end.
    static std::size_t SummaryAt(const std::vector<std::string>& lines) {
        for (std::size_t i = lines.size(); i-- > 1;)
            if (lines[i] == "Summary" && lines[i - 1].empty())
                return i - 1;
        return lines.size();
    }
    static std::vector<std::string> AllLines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
        return lines;
    }
    // Empties the trace and journal folders, and the subfolders of journals
    // set aside. By wide names: a trace named outside the ANSI code page goes too.
    static void ClearTraces() {
        for (const std::string& folder : {TracesDir(), JournalsDir()}) {
            const std::wstring wide = Wide(folder);
            DeleteAll(wide + L"Damaged\\");
            RemoveDirectoryW((wide + L"Damaged").c_str());
            DeleteAll(wide);
        }
    }

protected:
    static std::string WithoutCarriageReturns(const std::string& crlf, const std::string& name) {
        std::string lf;
        for (std::size_t at = 0; at < crlf.size(); ++at) {
            if (crlf[at] == '\r' && at + 1 < crlf.size() && crlf[at + 1] == '\n')
                continue;
            if ((crlf[at] == '\n' && (at == 0 || crlf[at - 1] != '\r')) || crlf[at] == '\r')
                ADD_FAILURE() << name << ": a line break other than CR LF at byte " << at;
            lf += crlf[at];
        }
        return lf;
    }
    static std::wstring Wide(const std::string& ansi) {
        std::wstring wide(ansi.size() + 1, L'\0');
        wide.resize(
            static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(),
                                                         static_cast<int>(wide.size())) -
                                     1));
        return wide;
    }
    static void DeleteAll(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do
            DeleteFileW((folder + found.cFileName).c_str());
        while (FindNextFileW(search, &found));
        FindClose(search);
    }

    void SetUp() override {
        ProbeTest::SetUp();
        SetEnvironmentVariableA("BUSPEEK_PROBE_MIN_FREE_MB", nullptr);
        ClearTraces();
    }
    void TearDown() override {
        SetEnvironmentVariableA("BUSPEEK_PROBE_MIN_FREE_MB", nullptr);
        ProbeTest::TearDown();
    }
};
