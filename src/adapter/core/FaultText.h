#pragma once

#include "adapter/core/Fault.h"

#include <string>

// An exception the adapter raised, in words: its code by name where it has
// one ("access violation (0xC0000005)"), for an access violation what was
// touched, and where it was raised ("at op20pt32.dll+0x1A2B"), with the
// adapter's code that called there when that was another module
// (", called from op20pt32.dll+0x1A2B").
std::string FaultText(const FaultFields& fault, const std::string& module,
                      const std::string& caller);
