#include "probe/exports/AdapterLocator.h"

#include "j2534/ErrorText.h"
#include "j2534/J2534.h"
#include "passthru/DeviceEntry.h"
#include "platform/RegKey.h"
#include "probe/exports/LastError.h"

namespace {

enum class ReadResult { Text, NoKey, NoText, WrongType };

// The library runs inside ordinary applications: it only ever reads. The
// configurator keeps its entry in the 32-bit view; a 64-bit library looks
// for an adapter's own 64-bit entry in the 64-bit view first.
constexpr REGSAM ReadAccess = KEY_READ | KEY_WOW64_32KEY;
constexpr REGSAM Read64Access = KEY_READ | KEY_WOW64_64KEY;

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// A REG_EXPAND_SZ path such as %ProgramFiles(x86)%\Vendor\vci.dll, as the
// system would expand it; unchanged when it can't be.
std::string Expanded(const std::string& text) {
    const DWORD size = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (size == 0)
        return text;
    std::string expanded(size, '\0');
    if (ExpandEnvironmentStringsA(text.c_str(), expanded.data(), size) == 0)
        return text;
    return expanded.c_str();
}

ReadResult ReadText(const std::string& path, const char* name, std::string& text,
                    REGSAM access = ReadAccess) {
    RegKey key;
    if (Advapi.OpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.put()) != ERROR_SUCCESS)
        return ReadResult::NoKey;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (Advapi.QueryValueEx(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return ReadResult::NoText;
    if (!IsText(type))
        return ReadResult::WrongType;
    // One spare zero byte ends the text even when the stored data has none.
    std::string data(size + 1, '\0');
    if (Advapi.QueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                            &size) != ERROR_SUCCESS ||
        !IsText(type))
        return ReadResult::WrongType;
    text = data.c_str();
    if (type == REG_EXPAND_SZ)
        text = Expanded(text);
    return text.empty() ? ReadResult::NoText : ReadResult::Text;
}

bool IsFullPath(const std::string& path) {
    const bool drive = path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool unc = path.rfind("\\\\", 0) == 0;
    return drive || unc;
}

} // namespace

long LocateAdapter(AdapterLocation& location) {
    const std::string chosenBy = "BUSPEEK_PROBE: no adapter chosen: run the configurator";
    if (ReadText(OwnKeyPath, "TraceAdapter", location.name) != ReadResult::Text)
        return OwnFailure(ERR_DEVICE_NOT_CONNECTED, chosenBy);
    // The adapter's name gives way before what is wrong with it.
    const auto adapter = [&](const char* what) {
        return OwnErrorText({{"adapter '"}, {location.name, 0, Cut::Middle}, {what}});
    };
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, location.name.c_str(), -1, OwnKeyName,
                       -1) == CSTR_EQUAL)
        return OwnFailure(ERR_FAILED, "BUSPEEK_PROBE: cannot trace itself: choose another adapter");
    const std::string adapterKey = std::string(DeviceListKey) + "\\" + location.name;
    ReadResult found = ReadResult::NoKey;
#if defined(_WIN64)
    found = ReadText(adapterKey, "FunctionLibrary", location.library, Read64Access);
#endif
    if (found == ReadResult::NoKey)
        found = ReadText(adapterKey, "FunctionLibrary", location.library);
    switch (found) {
    case ReadResult::Text:
        break;
    case ReadResult::NoKey:
        return OwnFailure(ERR_DEVICE_NOT_CONNECTED, adapter("' is not installed"));
    case ReadResult::NoText:
        return OwnFailure(ERR_DEVICE_NOT_CONNECTED,
                          adapter("' has no FunctionLibrary: reinstall it"));
    case ReadResult::WrongType:
        return OwnFailure(ERR_DEVICE_NOT_CONNECTED, adapter("': FunctionLibrary is not a text"));
    }
    if (!IsFullPath(location.library))
        return OwnFailure(ERR_DEVICE_NOT_CONNECTED,
                          adapter("': FunctionLibrary is not a full path"));
    return STATUS_NOERROR;
}

bool AdapterInItsOwnProcess() {
    RegKey key;
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    return Advapi.OpenKeyEx(HKEY_LOCAL_MACHINE, OwnKeyPath, 0, ReadAccess, key.put()) ==
               ERROR_SUCCESS &&
           Advapi.QueryValueEx(key.get(), "AdapterProcess", nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value && value == 1;
}
