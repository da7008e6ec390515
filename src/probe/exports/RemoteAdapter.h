#pragma once

#include "j2534/J2534.h"

#include <string>

// An adapter run in a host process of its own. Its functions, for the
// TracedAdapter, make each call in the host; the host starts at the first
// PassThruOpen and again at the first one after it ended.

// Makes the host ready for the adapter at library, named name. On failure
// the J2534 code, with the library's own error text set.
long StartRemoteAdapter(const std::string& name, const std::string& library) noexcept;
J2534Functions RemoteFunctions() noexcept;
// The host program this library starts: beside the library itself.
std::string HostProgram();
