#pragma once

#include "j2534/J2534.h"

#include <string>

// An adapter run in a host process of its own. Its functions, for the
// TracedAdapter, make each call in the host; the host starts at the first
// PassThruOpen and again at the first one after it ended.

// Makes the host ready for the adapter at library, named name, in the host
// program given. On failure the J2534 code, with the library's own error
// text set, and windowsError as the host could not load the library.
long StartRemoteAdapter(const std::string& hostProgram, const std::string& name,
                        const std::string& library, unsigned long& windowsError) noexcept;
J2534Functions RemoteFunctions() noexcept;
// The host programs: of this library's width, beside it; of the other
// width, where the installation keeps it (the 64-bit programs in x64\).
std::string OwnHostProgram();
std::string OtherHostProgram();
