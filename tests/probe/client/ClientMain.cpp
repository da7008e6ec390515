// An application-like J2534 client: finds a device's library as applications
// do, runs the scripted session and prints its transcript.
//   j2534_client --device "NAME" | --library PATH [--killed]
// With --killed it opens and closes the device, then runs a short UDS
// exchange and kills itself after the last call returned, as a crashing
// application would end; it gives the trace time to show the exchange first,
// so that whoever completes the trace must replace what is already there.
#include "DeviceLibrary.h"
#include "Session.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: j2534_client --device NAME | --library PATH [--killed]\n");
        return 2;
    }
    const DeviceLibrary library = std::strcmp(argv[1], "--device") == 0
                                      ? DeviceLibrary::ForDevice(argv[2])
                                      : DeviceLibrary::FromPath(argv[2]);
    if (!library) {
        std::printf("cannot load the library of %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[3], "--killed") == 0) {
        std::fputs(RunOpenAndClose(library.Functions()).c_str(), stdout);
        std::fputs(RunUdsSession(library.Functions()).c_str(), stdout);
        std::printf("killed: process %lu\n", GetCurrentProcessId());
        Sleep(500);
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    std::fputs(RunSession(library.Functions()).c_str(), stdout);
    return 0;
}
