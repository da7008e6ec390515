#include "adapter/AdapterLibrary.h"

#include "j2534/ErrorText.h"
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

std::string WindowsErrorMessage(unsigned long error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n' ||
                                trimmed.back() == ' ' || trimmed.back() == '.'))
        trimmed.pop_back();
    return trimmed;
}

long LoadAdapterLibrary(const std::string& name, const std::string& library,
                        J2534Functions& functions, std::string& failure,
                        unsigned long& windowsError) {
    windowsError = ERROR_SUCCESS;
    // Adapters rely on this flag: the DLLs they load as they start are looked
    // for in the adapter's own folder first. Later in the search order come
    // the current folder and PATH, as for any DLL the application loads.
    LibraryHandle module{LoadLibraryExA(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)};
    if (!module.module) {
        windowsError = GetLastError();
        // The file and the code first: the system's words give way.
        failure = OwnErrorText({{"cannot load "},
                                {library.substr(library.find_last_of("\\/") + 1), 0, Cut::Middle},
                                {" (" + std::to_string(windowsError) + ")"},
                                {": " + WindowsErrorMessage(windowsError), 0, Cut::End}});
        return ERR_DEVICE_NOT_CONNECTED;
    }
    const auto adapter = [&](const char* what) {
        return OwnErrorText({{"adapter '"}, {name, 0, Cut::Middle}, {what}});
    };
    if (module.module == ThisModule()) {
        failure = adapter("' is BUSPEEK_PROBE itself: choose another");
        return ERR_FAILED;
    }
    ResolveJ2534Functions(module.module, functions);
    if (!functions.PassThruOpen) {
        failure = OwnErrorText({{"adapter '"},
                                {name, 0, Cut::Middle},
                                {"' has no PassThruOpen"},
                                {": not a J2534 library", 1}});
        return ERR_FAILED;
    }
    module.release();
    return STATUS_NOERROR;
}
