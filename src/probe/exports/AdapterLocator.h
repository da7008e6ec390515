#pragma once

#include <string>

// Where the traced adapter is: the device our entry's TraceAdapter names and
// the function library that device registered.
struct AdapterLocation {
    std::string name;
    std::string library;
};

// Reads the registry (32-bit view, read access only). On failure returns the
// J2534 code for PassThruOpen and sets the library's own error text.
long LocateAdapter(AdapterLocation& location);

// Whether our entry's AdapterProcess asks for the adapter to run in a host
// process of its own (1); absent or anything else: it runs in the application's.
bool AdapterInItsOwnProcess();
