#pragma once

#include "platform/KernelHandle.h"

#include <windows.h>

#include <string>

// How a host gets the ends of its control pipe without any handle of the
// application's ever being inheritable: its command line names the
// application's process and the handles there, the host takes its own
// copies of them and says so through the event named last.

struct HostEnds {
    KernelHandle application; // to wait on: the host ends with it
    KernelHandle requests;    // the control pipe, read
    KernelHandle replies;     // and written
};

// The command line's arguments after the program's name.
std::string HostArguments(HANDLE requests, HANDLE replies, HANDLE taken);
// The host's side: false when the arguments do not name what it needs.
bool TakeHostEnds(int argc, char** argv, HostEnds& ends);
