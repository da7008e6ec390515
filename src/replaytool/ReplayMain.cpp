// PXM61907Replay.exe: chooses the recording that BUSPEEK_PROBE Replay answers
// from (Explorer's "Replay with BUSPEEK_PROBE" runs it on a trace), and says
// what the current choice is and holds.
#include "platform/WidePath.h"
#include "replay/RecordingFile.h"
#include "replay/ReplaySettings.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const wchar_t* const Title = L"BUSPEEK_PROBE Replay";

// What the program answers: its text, and whether it did what was asked.
struct Answer {
    std::wstring text;
    bool done = false;
};

// The texts from the recording's check end their lines with "\n" or "\r\n".
std::wstring Lines(const std::string& utf8) {
    std::wstring text;
    for (const wchar_t c : WidePath(utf8)) {
        if (c == L'\n' && (text.empty() || text.back() != L'\r'))
            text += L'\r';
        text += c;
    }
    if (!text.empty() && text.back() != L'\n')
        text += L"\r\n";
    return text;
}

Answer Usage(bool asked) {
    return {L"BUSPEEK_PROBE Replay: a pass-thru device that answers from a recorded trace.\r\n\r\n"
            L"PXM61907Replay.exe <trace.txt>\r\n"
            L"    BUSPEEK_PROBE Replay answers from this recorded trace (for you).\r\n"
            L"PXM61907Replay.exe --show\r\n"
            L"    Shows the recording BUSPEEK_PROBE Replay answers from, and what it holds.\r\n",
            asked};
}

std::wstring FullPath(const wchar_t* path) {
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::vector<wchar_t> full(needed);
    const DWORD length = GetFullPathNameW(path, needed, full.data(), nullptr);
    return length > 0 && length < needed ? std::wstring(full.data(), length) : std::wstring();
}

Answer Choose(const wchar_t* argument) {
    const std::wstring path = FullPath(argument);
    if (path.empty())
        return {std::wstring(L"\"") + argument + L"\" is not a path.\r\nNothing was changed.\r\n"};
    const RecordingCheck check = CheckRecording(path);
    if (!check.usable)
        return {Lines(check.why) + L"Nothing was changed.\r\n"};
    if (!WriteReplayTrace(path))
        return {L"Your choice could not be saved in the registry (HKCU\\Software\\ORVELD\\"
                L"BUSPEEK_PROBE).\r\n"};
    return {L"BUSPEEK_PROBE Replay will answer from\r\n    " + path +
                L"\r\nChoose \"BUSPEEK_PROBE Replay\" as the pass-thru device in the "
                L"application.\r\n\r\n" +
                Lines(check.overview),
            true};
}

Answer Show() {
    const ReplaySettings settings = ReadReplaySettings();
    if (settings.traceChosenBy == ChosenBy::Nobody)
        return {L"No recording is chosen. Choose one with \"Replay with BUSPEEK_PROBE\" on a "
                L"trace in Explorer, or with PXM61907Replay.exe <trace.txt>.\r\n"};
    std::wstring text = L"Recording  " + settings.trace + L"\r\n";
    text += settings.traceChosenBy == ChosenBy::User
                ? L"Chosen     for you (HKCU\\Software\\ORVELD\\BUSPEEK_PROBE)\r\n"
                : L"Chosen     by the device's entry, for every user (HKLM\\SOFTWARE\\"
                  L"PassThruSupport.04.04\\ORVELD Software - BUSPEEK_PROBE Replay)\r\n";
    text +=
        settings.asRecorded ? L"Timing     as recorded\r\n" : L"Timing     as fast as possible\r\n";
    text += L"\r\n";
    const RecordingCheck check = CheckRecording(settings.trace);
    return {text + Lines(check.usable ? check.overview : check.why), check.usable};
}

Answer Run(int argc, wchar_t** argv) {
    if (argc != 2)
        return Usage(false);
    const std::wstring argument = argv[1];
    if (argument == L"--help" || argument == L"-h" || argument == L"/?")
        return Usage(true);
    if (argument == L"--show")
        return Show();
    return Choose(argv[1]);
}

// A real console takes wide text as it is; a file or pipe takes UTF-8, so
// that a path outside the ANSI code page survives either way.
void Print(HANDLE out, const std::wstring& text) {
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        // In pieces: older consoles refuse one large write.
        for (std::size_t at = 0; at < text.size(); at += 8192) {
            const DWORD count = static_cast<DWORD>(std::min<std::size_t>(8192, text.size() - at));
            WriteConsoleW(out, text.data() + at, count, &written, nullptr);
        }
        return;
    }
    const std::string utf8 = Utf8(text.c_str());
    WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// Started from Explorer, the program has a console of its own that closes
// with it: then the answer is shown in a box too. Output that goes to a
// file or pipe is read there.
bool ConsoleIsOurOwn(HANDLE out) {
    DWORD mode = 0;
    DWORD processes[2] = {};
    return GetConsoleMode(out, &mode) && GetConsoleProcessList(processes, 2) == 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Answer answer;
    try {
        answer = Run(argc, argv);
    } catch (...) {
        answer = {L"BUSPEEK_PROBE Replay stopped on an unexpected error.\r\n"};
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    Print(out, answer.text);
    if (ConsoleIsOurOwn(out)) {
        ShowWindow(GetConsoleWindow(), SW_HIDE);
        MessageBoxW(nullptr, answer.text.c_str(), Title,
                    MB_OK | (answer.done ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
    return answer.done ? 0 : 1;
}
