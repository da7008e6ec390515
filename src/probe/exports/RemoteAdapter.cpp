#include "probe/exports/RemoteAdapter.h"

#include "channel/HostConnection.h"
#include "probe/capture/Readable.h"
#include "j2534/ErrorText.h"
#include "platform/Immortal.h"
#include "probe/exports/LastError.h"
#include "platform/ThisModule.h"
#include "probe/exports/Tracer.h"
#include "probe/journal/core/TraceRecord.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

struct Remote {
    SrwLock lock;
    std::string program, name, library;
    std::shared_ptr<HostConnection> host;
    bool noted = false; // the trace says the host ended
};
Immortal<Remote> remote;

std::shared_ptr<HostConnection> CurrentHost() {
    SrwGuard guard(remote->lock);
    return remote->host;
}

// Starts the host for the adapter remote names; its lock is held.
long StartHost(unsigned long& windowsError) {
    std::unique_ptr<HostConnection> started;
    std::string failure;
    if (const long result = HostConnection::Start(remote->program, remote->name, remote->library,
                                                  started, failure, windowsError);
        result != STATUS_NOERROR)
        return OwnFailure(result, failure);
    remote->host = std::move(started);
    remote->noted = false;
    return STATUS_NOERROR;
}

// A new host after the last one ended, for a PassThruOpen.
long Restart(const std::shared_ptr<HostConnection>& ended) {
    SrwGuard guard(remote->lock);
    unsigned long windowsError = ERROR_SUCCESS;
    return remote->host == ended ? StartHost(windowsError) : STATUS_NOERROR;
}

// Said once in the trace when a host ends, by the call that met the end.
void NoteEnd(const std::string& text) {
    {
        SrwGuard guard(remote->lock);
        if (std::exchange(remote->noted, true))
            return;
    }
    RecordNote(text + "; the application's calls fail until the next PassThruOpen.", true);
}

long Make(const CallArguments& call) noexcept {
    try {
        std::shared_ptr<HostConnection> host = CurrentHost();
        if ((!host || host->Gone()) && call.function == J2534Function::PassThruOpen) {
            if (const long result = Restart(host); result != STATUS_NOERROR)
                return result;
            host = CurrentHost();
        }
        if (!host)
            return OwnFailure(ERR_DEVICE_NOT_CONNECTED,
                              "BUSPEEK_PROBE: the adapter's process is not running");
        CallReply reply;
        HostConnection::Failure failure;
        if (!host->Call(call, reply, failure)) {
            if (failure.gone)
                NoteEnd(host->GoneText());
            return OwnFailure(failure.code, failure.text);
        }
        if (!reply.provided)
            return OwnFailure(ERR_NOT_SUPPORTED,
                              OwnErrorText({{"adapter '"},
                                            {remote->name, 0, Cut::Middle},
                                            {"' does not provide this function"}}));
        if (reply.result != STATUS_NOERROR)
            NoteAdapterError();
        return reply.result;
    } catch (...) {
        return OwnFailure(ERR_FAILED, "BUSPEEK_PROBE: out of memory");
    }
}

CallArguments Arguments(J2534Function function, std::initializer_list<unsigned long> values,
                        std::initializer_list<void*> pointers) {
    CallArguments call;
    call.function = function;
    std::copy(values.begin(), values.end(), call.values);
    std::copy(pointers.begin(), pointers.end(), call.pointers);
    return call;
}

using F = J2534Function;

long WINAPI Open(void* pName, unsigned long* pDeviceID) {
    CallArguments call = Arguments(F::PassThruOpen, {}, {pName, pDeviceID});
    // Adapters may ignore the name: it is read only where it can be.
    char name[MaxNameSize] = "";
    const auto* given = static_cast<const char*>(pName);
    for (std::size_t i = 0; given && i + 1 < sizeof name && Readable(given + i, 1); ++i)
        if ((name[i] = given[i]) == '\0') {
            call.name = name;
            break;
        }
    return Make(call);
}
long WINAPI Close(unsigned long d) {
    return Make(Arguments(F::PassThruClose, {d}, {}));
}
long WINAPI Connect(unsigned long d, unsigned long p, unsigned long f, unsigned long b,
                    unsigned long* c) {
    return Make(Arguments(F::PassThruConnect, {d, p, f, b}, {c}));
}
long WINAPI Disconnect(unsigned long c) {
    return Make(Arguments(F::PassThruDisconnect, {c}, {}));
}
long WINAPI Read(unsigned long c, PASSTHRU_MSG* m, unsigned long* n, unsigned long t) {
    return Make(Arguments(F::PassThruReadMsgs, {c, t}, {m, n}));
}
long WINAPI Write(unsigned long c, PASSTHRU_MSG* m, unsigned long* n, unsigned long t) {
    return Make(Arguments(F::PassThruWriteMsgs, {c, t}, {m, n}));
}
long WINAPI StartPeriodic(unsigned long c, PASSTHRU_MSG* m, unsigned long* id, unsigned long i) {
    return Make(Arguments(F::PassThruStartPeriodicMsg, {c, i}, {m, id}));
}
long WINAPI StopPeriodic(unsigned long c, unsigned long id) {
    return Make(Arguments(F::PassThruStopPeriodicMsg, {c, id}, {}));
}
long WINAPI StartFilter(unsigned long c, unsigned long t, PASSTHRU_MSG* mask, PASSTHRU_MSG* pattern,
                        PASSTHRU_MSG* flow, unsigned long* id) {
    return Make(Arguments(F::PassThruStartMsgFilter, {c, t}, {mask, pattern, flow, id}));
}
long WINAPI StopFilter(unsigned long c, unsigned long id) {
    return Make(Arguments(F::PassThruStopMsgFilter, {c, id}, {}));
}
long WINAPI SetVoltage(unsigned long d, unsigned long pin, unsigned long v) {
    return Make(Arguments(F::PassThruSetProgrammingVoltage, {d, pin, v}, {}));
}
long WINAPI ReadVersion(unsigned long d, char* firmware, char* dll, char* api) {
    return Make(Arguments(F::PassThruReadVersion, {d}, {firmware, dll, api}));
}
long WINAPI GetLastErrorText(char* text) {
    return Make(Arguments(F::PassThruGetLastError, {}, {text}));
}
long WINAPI Ioctl(unsigned long c, unsigned long id, void* input, void* output) {
    return Make(Arguments(F::PassThruIoctl, {c, id}, {input, output}));
}

} // namespace

std::string OwnHostProgram() {
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(ThisModule(), path, MAX_PATH);
    const std::string library(path, length < MAX_PATH ? length : 0);
    return library.substr(0, library.find_last_of('\\') + 1) + "PXM61907Host.exe";
}

std::string OtherHostProgram() {
    const std::string own = OwnHostProgram();
    const std::string folder = own.substr(0, own.find_last_of('\\'));
#if defined(__x86_64__)
    return folder.substr(0, folder.find_last_of('\\') + 1) + "PXM61907Host.exe";
#else
    return folder + "\\x64\\PXM61907Host.exe";
#endif
}

long StartRemoteAdapter(const std::string& hostProgram, const std::string& name,
                        const std::string& library, unsigned long& windowsError) noexcept {
    try {
        SrwGuard guard(remote->lock);
        remote->program = hostProgram;
        remote->name = name;
        remote->library = library;
        remote->host.reset();
        return StartHost(windowsError);
    } catch (...) {
        return OwnFailure(ERR_FAILED, "BUSPEEK_PROBE: out of memory");
    }
}

J2534Functions RemoteFunctions() noexcept {
    J2534Functions functions;
    functions.PassThruOpen = Open;
    functions.PassThruClose = Close;
    functions.PassThruConnect = Connect;
    functions.PassThruDisconnect = Disconnect;
    functions.PassThruReadMsgs = Read;
    functions.PassThruWriteMsgs = Write;
    functions.PassThruStartPeriodicMsg = StartPeriodic;
    functions.PassThruStopPeriodicMsg = StopPeriodic;
    functions.PassThruStartMsgFilter = StartFilter;
    functions.PassThruStopMsgFilter = StopFilter;
    functions.PassThruSetProgrammingVoltage = SetVoltage;
    functions.PassThruReadVersion = ReadVersion;
    functions.PassThruGetLastError = GetLastErrorText;
    functions.PassThruIoctl = Ioctl;
    return functions;
}
