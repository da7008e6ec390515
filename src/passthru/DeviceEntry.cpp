#include "passthru/DeviceEntry.h"

#include "platform/Registry.h"

#include <algorithm>

const char* const DeviceListKey = "SOFTWARE\\PassThruSupport.04.04";
const char* const OwnKeyName = "ORVELD Software - BUSPEEK_PROBE";
const char* const OwnKeyPath = "SOFTWARE\\PassThruSupport.04.04\\ORVELD Software - BUSPEEK_PROBE";

namespace {

const char* const TraceAdapterValue = "TraceAdapter";

// One value of the entry: a text, or (without one) a protocol flag of 1.
struct EntryValue {
    const char* name;
    std::optional<std::string> text;
};

std::vector<EntryValue> EntryValues(const std::string& programDir, const std::string& adapter) {
    return {
        {"CAN", {}},
        {"ConfigApplication", programDir + "PXM61907.exe"},
        {"FunctionLibrary", programDir + "PXM61907.dll"},
        {TraceAdapterValue, adapter},
        {"ISO14230", {}},
        {"ISO15765", {}},
        {"ISO9141", {}},
        {"J1850PWM", {}},
        {"J1850VPW", {}},
        {"Name", "BUSPEEK_PROBE"},
        {"SCI_A_ENGINE", {}},
        {"SCI_A_TRANS", {}},
        {"SCI_B_ENGINE", {}},
        {"SCI_B_TRANS", {}},
        {"Vendor", "ORVELD"},
    };
}

// 64-bit applications look in the 64-bit view. The configurator registers
// the device there only on 64-bit Windows with the 64-bit library beside it,
// where the x64 package put it.
bool Runs64BitWindows() {
    if (sizeof(void*) == 8)
        return true;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::string Library64(const std::string& programDir) {
    const std::string library = programDir + "x64\\PXM61907.dll";
    const DWORD attributes = GetFileAttributesA(library.c_str());
    const bool found =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    return found && Runs64BitWindows() ? library : std::string();
}

// The entry's values, written in order; TraceAdapter stays in the 32-bit
// view, which the library reads whatever its width.
bool WriteEntry(TRegistry& registry, const std::vector<EntryValue>& values) {
    if (!registry.OpenKey(OwnKeyPath, true))
        return false;
    for (const EntryValue& value : values) {
        if (value.text)
            registry.WriteString(value.name, *value.text);
        else
            registry.WriteInteger(value.name, 1);
    }
    return true;
}

} // namespace

bool ListPassThruDevices(std::vector<std::string>& devices) {
    TRegistry registry;
    if (!registry.OpenKey(DeviceListKey, false))
        return false;
    registry.GetKeyNames(devices);
    devices.erase(std::remove(devices.begin(), devices.end(), OwnKeyName), devices.end());
    return true;
}

std::optional<std::string> ReadTraceAdapter() {
    TRegistry registry;
    if (!registry.OpenKey(OwnKeyPath, false))
        return std::nullopt;
    return registry.ReadString(TraceAdapterValue);
}

std::optional<std::string> WriteDeviceEntry(const std::string& programDir,
                                            const std::string& adapter) {
    TRegistry registry;
    if (!WriteEntry(registry, EntryValues(programDir, adapter)))
        return std::nullopt;
    std::string adapterRead = registry.ReadString(TraceAdapterValue);
    if (const std::string library64 = Library64(programDir); !library64.empty()) {
        std::vector<EntryValue> values = EntryValues(programDir, adapter);
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [](const EntryValue& value) {
                                        return value.name == std::string(TraceAdapterValue);
                                    }),
                     values.end());
        for (EntryValue& value : values)
            if (value.name == std::string("FunctionLibrary"))
                value.text = library64;
        TRegistry registry64(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
        if (!WriteEntry(registry64, values))
            return std::nullopt;
    }
    return adapterRead;
}

bool DeleteDeviceEntry() {
    const bool deleted = TRegistry().DeleteKey(OwnKeyPath);
    if (!Runs64BitWindows())
        return deleted;
    // Ours wherever it came from (an earlier package wrote it at install).
    TRegistry registry64(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
    const bool present = registry64.OpenKey(OwnKeyPath, false);
    registry64.CloseKey();
    return (!present || registry64.DeleteKey(OwnKeyPath)) && deleted;
}
