// An application-like J2534 client: finds a device's library as applications
// do, runs the scripted session and prints its transcript.
//   j2534_client --device "NAME" | --library PATH
#include "DeviceLibrary.h"
#include "Session.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: j2534_client --device NAME | --library PATH\n");
        return 2;
    }
    const DeviceLibrary library = std::strcmp(argv[1], "--device") == 0
                                      ? DeviceLibrary::ForDevice(argv[2])
                                      : DeviceLibrary::FromPath(argv[2]);
    if (!library) {
        std::printf("cannot load the library of %s\n", argv[2]);
        return 1;
    }
    std::fputs(RunSession(library.Functions()).c_str(), stdout);
    return 0;
}
