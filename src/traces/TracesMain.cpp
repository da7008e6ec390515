// PXM61907Traces.exe, behind the Start menu's "BUSPEEK_PROBE Traces": completes
// the traces that processes left behind, keeps the trace folder within its
// bound, then opens the folder.
#include "passthru/TraceFolderLimit.h"
#include "probe/leftbehind/LeftBehind.h"
#include "probe/render/BoundedFolder.h"
#include "probe/render/TraceFiles.h"
#include "probe/render/TraceFolder.h"
#include "probe/render/core/TraceFolderBound.h"
#include "platform/WidePath.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

// The folder's path, or "" when there is none; completing what is there
// is best effort: a journal it can't complete stays for the next try.
std::wstring CompletedTraceFolder() {
    try {
        const std::string traces = TraceFolder();
        const std::string journals = JournalFolder();
        if (!traces.empty() && !journals.empty()) {
            CompleteAllLeftBehind(journals, traces);
            KeepTraceFolderWithin(traces, journals, FolderLimitBytes(ReadTraceFolderLimitMB()));
        }
        return WidePath(traces);
    } catch (...) {
        return {};
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring folder = CompletedTraceFolder();
    if (folder.empty() ||
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr,
                                                SW_SHOWNORMAL)) <= 32) {
        MessageBoxW(nullptr, L"The trace folder could not be opened.", L"BUSPEEK_PROBE Traces",
                    MB_OK | MB_ICONERROR);
        return 1;
    }
    return 0;
}
