/*
 * Loads the library that stands beside the program, has its CompleteTraces fill in a folder path,
 * and opens that folder in the shell. A missing library, a missing export, a zero result and a
 * failed launch all end in the same message box and exit code 1.
 */
#include "app/Traces.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

struct FreeModule {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule>;

// The library installed beside this program, by its full path.
std::wstring LibraryBesideUs() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer's means the path was cut: at 260 characters the buffer
        // doubles to 520 and the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"PXM61907.dll";
}

} // namespace

int OpenTraces() {
    using Complete = DWORD(WINAPI*)(wchar_t*, DWORD);
    const ModuleHandle library(
        LoadLibraryExW(LibraryBesideUs().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    const auto complete = library ? reinterpret_cast<Complete>(reinterpret_cast<void (*)()>(
                                        GetProcAddress(library.get(), "CompleteTraces")))
                                  : nullptr;
    wchar_t folder[MAX_PATH * 2] = L"";
    // complete has to run first, since it fills folder; ShellExecuteW reports success as a value
    // above 32.
    if (!complete || complete(folder, MAX_PATH * 2) == 0 ||
        reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", folder, nullptr, nullptr, SW_SHOWNORMAL)) <= 32) {
        MessageBoxW(nullptr, L"The trace folder could not be opened.", L"BUSPEEK_PROBE Traces",
                    MB_OK | MB_ICONERROR);
        return 1;
    }
    return 0;
}
