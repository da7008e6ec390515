#pragma once

// The ioctls whose data the standard defines, by what they take and give:
// a configuration list, a value given back, the five-baud key bytes, the
// fast-init messages, bytes given. Whoever carries, records or answers an
// ioctl's data reads it by this one table; the others take no data anyone
// can tell the shape of.

enum class IoctlData { None, ConfigList, OutValue, FiveBaud, FastInit, BytesIn, Unknown };
IoctlData DataOf(unsigned long ioctlId);

// Whether the ioctl reads its input, or writes its output.
inline bool TakesInput(IoctlData data) {
    return data == IoctlData::ConfigList || data == IoctlData::FiveBaud ||
           data == IoctlData::FastInit || data == IoctlData::BytesIn;
}
inline bool GivesOutput(IoctlData data) {
    return data == IoctlData::OutValue || data == IoctlData::FiveBaud ||
           data == IoctlData::FastInit;
}
