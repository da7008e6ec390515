#pragma once

#include <cstdint>
#include <optional>

// Our entry's TraceFolderLimitMB (REG_DWORD, megabytes), read from the
// 32-bit view where the configurator keeps the entry; nothing when it is
// absent or not a REG_DWORD. Read access only.
std::optional<std::uint32_t> ReadTraceFolderLimitMB();
