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
    if (!registry.OpenKey(OwnKeyPath, true))
        return std::nullopt;
    for (const EntryValue& value : EntryValues(programDir, adapter)) {
        if (value.text)
            registry.WriteString(value.name, *value.text);
        else
            registry.WriteInteger(value.name, 1);
    }
    return registry.ReadString(TraceAdapterValue);
}

bool DeleteDeviceEntry() {
    return TRegistry().DeleteKey(OwnKeyPath);
}
