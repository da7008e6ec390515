// PXM61907Host.exe: runs an adapter's function library in a process of its
// own for one application process. The library that starts it names, on its
// command line, the application's process and its ends of the control pipe
// there, which the host takes copies of: it ends with the application. Each
// calling thread of the application gets a lane of its own: shared memory,
// two events and a thread here that makes its calls on the adapter, until
// the application lets go of it. Nothing else can reach it: nothing of it
// has a name.

#include "channel/FramePipe.h"
#include "channel/HostEnds.h"
#include "channel/Lane.h"
#include "channel/core/CallFrames.h"
#include "channel/core/Control.h"
#include "platform/KernelHandle.h"
#include "adapter/ExceptionFault.h"
#include "adapter/AdapterLibrary.h"
#include "adapter/core/FaultText.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

J2534Functions adapter;
std::atomic<bool> adapterLoaded{false};
HostEnds ends;
// A lane's thread reserves the stack an application's thread has by
// default where the Microsoft compiler built it, not the 2 MB of this
// program's own: in a 32-bit host, hundreds of them share 2 GB.
constexpr SIZE_T LaneStack = 1024 * 1024;
// The lane whose thread this is: where a crash is told.
thread_local Lane* threadLane = nullptr;

std::string ModuleName(const void* address, std::uint64_t& offset) {
    HMODULE module = nullptr;
    offset = 0;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
    const std::string full(path, length);
    return full.substr(full.find_last_of("\\/") + 1);
}

// The exception that ends the host, told on the lane that met it and on the
// control pipe. The host then ends at once: an orderly exit would run the
// crashed adapter's unload, which may wait for the very thread that faulted.
LONG WINAPI TellCrash(EXCEPTION_POINTERS* pointers) {
    if (pointers && pointers->ExceptionRecord) {
        const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
        FaultFields fault = FaultOf(exception);
        const std::string module = ModuleName(exception.ExceptionAddress, fault.moduleOffset);
        const std::string text = FaultText(fault, module, "");
        std::vector<unsigned char> frame;
        FrameWriter out(frame);
        out.U32(CrashMagic);
        out.U32(threadLane != nullptr);
        WriteText(out, text);
        WriteFrame(ends.replies.get(), frame);
        if (threadLane) {
            frame.clear();
            out.U32(CrashMagic);
            WriteText(out, text);
            threadLane->Reply(frame);
        }
    }
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

// One lane's calls, one after the other, until the application lets go of it.
DWORD WINAPI ServeLane(void* parameter) {
    const std::unique_ptr<Lane> lane(static_cast<Lane*>(parameter));
    threadLane = lane.get();
    std::vector<unsigned char> request, reply;
    HostCall call;
    for (;;) {
        try {
            const Lane::Outcome next = lane->NextRequest(request);
            if (next == Lane::Outcome::Broken)
                break;
            if (next == Lane::Outcome::NoRoom) {
                lane->ReplyNoRoom();
                continue;
            }
            // A request that is not a call gets an empty reply, which the
            // library takes for what it is.
            reply.clear();
            if (adapterLoaded.load() && call.Decode(request.data(), request.size()))
                call.EncodeReply(call.Invoke(adapter), reply);
            lane->Reply(reply);
        } catch (...) {
            // Out of memory: this call finds no room, the next may.
            lane->ReplyNoRoom();
        }
    }
    threadLane = nullptr;
    return 0;
}

void LoadAdapter(FrameReader& in, HANDLE replies) {
    std::string name, library, failure;
    long result = ERR_FAILED;
    unsigned long windowsError = ERROR_SUCCESS;
    if (!ReadText(in, name, MaxPathBytes) || !ReadText(in, library, MaxPathBytes) || !in.AtEnd())
        failure = "BUSPEEK_PROBE: the adapter's process was asked wrongly";
    else if (adapterLoaded.load())
        result = STATUS_NOERROR;
    else if ((result = LoadAdapterLibrary(name, library, adapter, failure, windowsError)) ==
             STATUS_NOERROR)
        adapterLoaded.store(true);
    std::vector<unsigned char> frame;
    FrameWriter out(frame);
    out.U32(static_cast<std::uint32_t>(result));
    out.U32(static_cast<std::uint32_t>(windowsError));
    WriteText(out, failure);
    WriteFrame(replies, frame);
}

// A lane the host can't map or serve is refused at once: the library fails
// that thread's call rather than wait for an answer that never comes.
void OpenLane(FrameReader& in, HANDLE replies) {
    std::uint32_t values[3] = {};
    for (std::uint32_t& value : values)
        in.U32(value);
    Lane::Handles handles;
    for (auto [handle, value] :
         {std::pair{&handles.section, values[0]}, std::pair{&handles.requestReady, values[1]},
          std::pair{&handles.replyReady, values[2]}})
        handle->reset(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
    DWORD error = ERROR_INVALID_PARAMETER;
    bool opened = false;
    if (in.AtEnd()) {
        auto lane = std::make_unique<Lane>(std::move(handles));
        error = GetLastError();
        if (*lane) {
            if (const HANDLE thread = CreateThread(nullptr, LaneStack, ServeLane, lane.get(),
                                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)) {
                lane.release();
                CloseHandle(thread);
                opened = true;
            } else {
                error = GetLastError();
            }
        }
    }
    std::vector<unsigned char> frame;
    FrameWriter out(frame);
    out.U32(opened);
    out.U32(opened ? 0 : error);
    WriteFrame(replies, frame);
}

// Whether the application has ended, or ends within a moment: its end
// breaks the control pipe a little before its process is done.
bool ApplicationEnded() {
    return WaitForSingleObject(ends.application.get(), 500) == WAIT_OBJECT_0;
}

// The control pipe's requests. When the library closes it, the host ends
// as a process does; when the application ended, at once, so that no host
// outlives its application whatever the adapter's unload does.
DWORD WINAPI ServeControl(void*) {
    try {
        std::vector<unsigned char> frame;
        while (ReadFrame(ends.requests.get(), frame)) {
            FrameReader in(frame.data(), frame.size());
            std::uint32_t kind = 0;
            if (!in.U32(kind))
                break;
            if (kind == static_cast<std::uint32_t>(ControlKind::LoadAdapter))
                LoadAdapter(in, ends.replies.get());
            else if (kind == static_cast<std::uint32_t>(ControlKind::OpenLane))
                OpenLane(in, ends.replies.get());
            else
                break;
        }
    } catch (...) {
    }
    if (ApplicationEnded())
        TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // No system dialog for a crash: the library tells the application.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(TellCrash);
    if (!TakeHostEnds(__argc, __argv, ends))
        return 2;
    const HANDLE thread = CreateThread(nullptr, 0, ServeControl, nullptr, 0, nullptr);
    if (!thread)
        return 2;
    CloseHandle(thread);
    WaitForSingleObject(ends.application.get(), INFINITE);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
