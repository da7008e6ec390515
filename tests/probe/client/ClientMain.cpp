// An application-like J2534 client: finds a device's library as applications
// do, runs the scripted session and prints its transcript.
//   j2534_client --device "NAME" | --library PATH [--killed | --killed-pin-switched |
//                                                   --killed-mid-run | --killed-at-once |
//                                                   --close-at-exit | --linger |
//                                                   --pin-switched | --demo |
//                                                   --exit-while-reading | --long-write]
// With --pin-switched it runs the session on CAN_PS and ISO15765_PS instead;
// --killed-pin-switched is --killed on an ISO15765_PS channel.
// With --demo it runs the short session that `make run` shows instead.
// With --linger it stays a moment after its session, as an application
// would, so that the traces other processes left are completed meanwhile.
// With --killed-mid-run it writes CAN frames between long runs of reads that
// find nothing and is killed while the last run goes on, long after the
// trace's journal started afresh; the first run fills journal segments
// enough for the ones rendered to be reused.
// With --close-at-exit a plugin-like library opens the device and closes it
// from its own detach while the process ends. With --killed it opens and closes the device, then
// runs a short UDS exchange and kills itself after the last call returned, as a crashing
// application would end; it gives the trace time to show the exchange first,
// so that whoever completes the trace must replace what is already there.
// With --killed-at-once it runs the short UDS exchange and kills itself at
// once, before the trace's renderer has written any of it: only whoever
// completes the trace puts the exchange in its files.
// With --exit-while-reading, a second thread reads with a timeout of 5 s while
// the first ends the process with ExitProcess.
// With --long-write it opens the device and writes three CAN messages of
// 4128 bytes each, all 5A after the ID 7E0: a call whose inputs don't all
// fit a call's place in the trace's table of calls in flight.
// Like applications with a crash reporter, it ends at once on an exception
// nothing handled, with the exception's code as its exit code.
#include "DeviceLibrary.h"
#include "Session.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The plugin is loaded before the device's library, so that it is detached
// after it, as happens when a plugin loads the library itself.
int OpenUntilExit(const std::string& library) {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string plugin = path;
    plugin = plugin.substr(0, plugin.find_last_of('\\') + 1) + "DetachCloser.dll";
    const HMODULE module = LoadLibraryA(plugin.c_str());
    using OpenFn = long (*)(const char*);
    const auto open = module ? reinterpret_cast<OpenFn>(reinterpret_cast<void (*)()>(
                                   GetProcAddress(module, "OpenForDetach")))
                             : nullptr;
    if (!open) {
        std::printf("cannot load %s\n", plugin.c_str());
        return 1;
    }
    std::printf("opened: %ld\n", open(library.c_str()));
    std::fflush(stdout);
    return 0;
}

void WriteFrame(const J2534Functions& api, unsigned long channel, char last) {
    PASSTHRU_MSG frame = MakeMessage(CAN, std::string("\x00\x00\x01\x23", 4) + last);
    unsigned long count = 1;
    api.PassThruWriteMsgs(channel, &frame, &count, 0);
}

void ReadNothing(const J2534Functions& api, unsigned long channel, int times) {
    for (int i = 0; i < times; ++i) {
        PASSTHRU_MSG msg;
        unsigned long count = 1;
        api.PassThruReadMsgs(channel, &msg, &count, 0);
    }
}

void KilledMidRun(const J2534Functions& api) {
    unsigned long device = 0, channel = 0;
    api.PassThruOpen(nullptr, &device);
    api.PassThruConnect(device, CAN, 0, 500000, &channel);
    WriteFrame(api, channel, 'A');
    ReadNothing(api, channel, 400000);
    Sleep(500); // the trace catches up and its journal starts afresh
    ReadNothing(api, channel, 5);
    WriteFrame(api, channel, 'B');
    ReadNothing(api, channel, 7);
    Sleep(300);
    std::printf("killed: process %lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
}

struct Reading {
    const J2534Functions* api;
    unsigned long channel;
};

DWORD WINAPI ReadOnce(void* parameter) {
    const auto* reading = static_cast<const Reading*>(parameter);
    PASSTHRU_MSG msg;
    unsigned long count = 1;
    reading->api->PassThruReadMsgs(reading->channel, &msg, &count, 5000);
    return 0;
}

void ExitWhileReading(const J2534Functions& api) {
    unsigned long device = 0;
    static Reading reading = {&api, 0};
    api.PassThruOpen(nullptr, &device);
    api.PassThruConnect(device, CAN, 0, 500000, &reading.channel);
    CloseHandle(CreateThread(nullptr, 0, ReadOnce, &reading, 0, nullptr));
    Sleep(500);
    std::fflush(stdout);
    ExitProcess(0);
}

void WriteLongMessages(const J2534Functions& api) {
    unsigned long device = 0, channel = 0;
    api.PassThruOpen(nullptr, &device);
    api.PassThruConnect(device, CAN, 0, 500000, &channel);
    const PASSTHRU_MSG one = MakeMessage(CAN, std::string("\x00\x00\x07\xE0", 4) +
                                                  std::string(PassThruMaxData - 4, '\x5A'));
    PASSTHRU_MSG msgs[] = {one, one, one};
    unsigned long count = 3;
    std::printf("write: %ld\n", api.PassThruWriteMsgs(channel, msgs, &count, 100));
}

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* pointers) {
    TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(EndOnCrash);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: j2534_client --device NAME | --library PATH "
                     "[--killed | --killed-pin-switched | --killed-mid-run | --killed-at-once | "
                     "--close-at-exit | "
                     "--linger | "
                     "--pin-switched | --demo | --exit-while-reading | --long-write]\n");
        return 2;
    }
    const bool byDevice = std::strcmp(argv[1], "--device") == 0;
    if (argc == 4 && std::strcmp(argv[3], "--close-at-exit") == 0)
        return OpenUntilExit(byDevice ? DeviceLibrary::RegisteredPath(argv[2]) : argv[2]);
    const DeviceLibrary library =
        byDevice ? DeviceLibrary::ForDevice(argv[2]) : DeviceLibrary::FromPath(argv[2]);
    if (!library) {
        std::printf("cannot load the library of %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[3], "--exit-while-reading") == 0)
        ExitWhileReading(library.Functions());
    if (argc == 4 && std::strcmp(argv[3], "--long-write") == 0) {
        WriteLongMessages(library.Functions());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[3], "--killed-mid-run") == 0)
        KilledMidRun(library.Functions());
    if (argc == 4 && std::strcmp(argv[3], "--killed-at-once") == 0) {
        const std::string transcript = RunUdsSession(library.Functions());
        std::printf("%skilled: process %lu\n", transcript.c_str(), GetCurrentProcessId());
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    const bool killedOnPins = argc == 4 && std::strcmp(argv[3], "--killed-pin-switched") == 0;
    if (killedOnPins || (argc == 4 && std::strcmp(argv[3], "--killed") == 0)) {
        std::fputs(RunOpenAndClose(library.Functions()).c_str(), stdout);
        std::fputs(killedOnPins ? RunPinSwitchedUdsSession(library.Functions()).c_str()
                                : RunUdsSession(library.Functions()).c_str(),
                   stdout);
        std::printf("killed: process %lu\n", GetCurrentProcessId());
        Sleep(500);
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    if (argc == 4 && std::strcmp(argv[3], "--pin-switched") == 0) {
        std::fputs(RunPinSwitchedSession(library.Functions()).c_str(), stdout);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[3], "--demo") == 0) {
        std::fputs(RunDemoSession(library.Functions()).c_str(), stdout);
        return 0;
    }
    std::fputs(RunSession(library.Functions()).c_str(), stdout);
    if (argc == 4 && std::strcmp(argv[3], "--linger") == 0)
        Sleep(2000);
    return 0;
}
