#pragma once

#include "j2534/J2534.h"

#include <string>

// Loads an adapter's function library by its full path and finds its
// functions, the same way wherever the adapter runs: in the application's
// process or in a host of its own. name: the adapter's, for the texts.
// On failure: the J2534 code for PassThruOpen, failure says why, and
// windowsError is the system's error when it could not be loaded
// (ERROR_BAD_EXE_FORMAT: a library of the other width).
long LoadAdapterLibrary(const std::string& name, const std::string& library,
                        J2534Functions& functions, std::string& failure,
                        unsigned long& windowsError);

// A Windows error in words: "Access is denied".
std::string WindowsErrorMessage(unsigned long error);
