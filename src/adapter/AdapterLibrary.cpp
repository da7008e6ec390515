#include "adapter/AdapterLibrary.h"

#include "platform/ThisModule.h"

#include <utility>

namespace {

// Frees a library that turned out not to be usable.
struct LibraryHandle {
    HMODULE module;
    ~LibraryHandle() {
        if (module)
            FreeLibrary(module);
    }
    HMODULE release() { return std::exchange(module, nullptr); }
};

} // namespace

std::string WindowsErrorText(unsigned long error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n' ||
                                trimmed.back() == ' ' || trimmed.back() == '.'))
        trimmed.pop_back();
    return trimmed + " (" + std::to_string(error) + ")";
}

long LoadAdapterLibrary(const std::string& named, const std::string& library,
                        J2534Functions& functions, std::string& failure,
                        unsigned long& windowsError) {
    windowsError = ERROR_SUCCESS;
    // Adapters rely on this flag: the DLLs they load as they start are looked
    // for in the adapter's own folder first. Later in the search order come
    // the current folder and PATH, as for any DLL the application loads.
    LibraryHandle module{LoadLibraryExA(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)};
    if (!module.module) {
        windowsError = GetLastError();
        failure = "Cannot load " + named + ": " + WindowsErrorText(windowsError);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (module.module == ThisModule()) {
        failure = named + " is BUSPEEK_PROBE itself: choose another";
        return ERR_FAILED;
    }
    ResolveJ2534Functions(module.module, functions);
    if (!functions.PassThruOpen) {
        failure = named + " has no PassThruOpen: not a J2534 library";
        return ERR_FAILED;
    }
    module.release();
    return STATUS_NOERROR;
}
