#pragma once

#include <optional>
#include <string>
#include <vector>

// The registration of BUSPEEK_PROBE among the J2534 04.04 pass-thru devices.
// Each operation opens what it needs and closes it again; nothing is cached.

extern const char* const DeviceListKey;
extern const char* const OwnKeyName;
extern const char* const OwnKeyPath;

// Replaces devices with the installed pass-thru devices other than our own;
// false (devices untouched) when the device list key can't be opened.
bool ListPassThruDevices(std::vector<std::string>& devices);

// The adapter our entry traces, or nothing when the entry can't be opened.
std::optional<std::string> ReadTraceAdapter();

// Writes the whole entry and returns TraceAdapter as read back, or nothing
// when the entry can't be opened or created.
std::optional<std::string> WriteDeviceEntry(const std::string& programDir,
                                            const std::string& adapter);

bool DeleteDeviceEntry();
