// What the Start menu's Traces shortcut asks of the library, through the
// configurator: every trace a process left behind completed, and where the
// traces are.
#include "probe/TraceFiles.h"
#include "probe/TraceFolder.h"
#include "probe/WidePath.h"

#include <windows.h>

#include <cwchar>

// Completes the traces in the trace folder whose processes ended without
// completing them, and copies the folder's path into folder. Returns the
// path's length, or 0 when there is no trace folder or size can't hold it.
extern "C" DWORD WINAPI CompleteTraces(wchar_t* folder, DWORD size) {
    try {
        const std::string traces = TraceFolder();
        if (traces.empty())
            return 0;
        RenderLeftBehind(traces);
        const std::wstring path = WidePath(traces);
        if (!folder || path.size() >= size)
            return 0;
        std::wmemcpy(folder, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    } catch (...) {
        return 0;
    }
}
