#pragma once

#include "adapter/core/Fault.h"
#include "j2534/ErrorText.h"

#include <string>
#include <vector>

// An exception the adapter raised, in words: its code by name where it has
// one ("access violation (0xC0000005)"), for an access violation what was
// touched, and where it was raised ("at op20pt32.dll+0x1A2B"), with the
// adapter's code that called there when that was another module
// (", called from op20pt32.dll+0x1A2B").
std::string FaultText(const FaultFields& fault, const std::string& module,
                      const std::string& caller);

// A FaultText's parts for a text that must fit: the caller and what was
// touched give way first, then the code's name; the code and where it was
// raised stay, the module's name cut if it must. A text of another form
// (the adapter's process is no more trusted than its adapter) is one part,
// cut at its end.
std::vector<TextPart> FaultTextParts(const std::string& text);
