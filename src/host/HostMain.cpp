// PXM61907Host.exe: runs an adapter's function library in a process of its
// own for one application process. The library that starts it hands it,
// inherited: the application's process, to end with it, and the two ends of
// its control pipe. Each calling thread of the application gets a lane of
// its own: two pipes and a thread here that makes its calls on the adapter.
// Nothing else can reach it: its pipes have no names.

#include "channel/FramePipe.h"
#include "channel/Lane.h"
#include "channel/core/CallFrames.h"
#include "channel/core/Control.h"
#include "platform/KernelHandle.h"
#include "probe/capture/ExceptionFault.h"
#include "probe/exports/AdapterLibrary.h"
#include "probe/render/core/FaultText.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

J2534Functions adapter;
std::atomic<bool> adapterLoaded{false};
// The lane whose thread this is: where a crash is told.
thread_local Lane* threadLane = nullptr;

HANDLE HandleArgument(const char* text) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 10)));
}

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

// The exception that ends the host, told on the lane that met it.
LONG WINAPI TellCrash(EXCEPTION_POINTERS* pointers) {
    if (threadLane && pointers && pointers->ExceptionRecord) {
        const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
        FaultFields fault = FaultOf(exception);
        const std::string module = ModuleName(exception.ExceptionAddress, fault.moduleOffset);
        std::vector<unsigned char> frame;
        FrameWriter out(frame);
        out.U32(CrashMagic);
        WriteText(out, FaultText(fault, module, ""));
        threadLane->Reply(frame);
    }
    ExitProcess(3);
}

// One lane's calls, one after the other, for as long as the host runs.
DWORD WINAPI ServeLane(void* parameter) {
    const std::unique_ptr<Lane> lane(static_cast<Lane*>(parameter));
    threadLane = lane.get();
    try {
        std::vector<unsigned char> request, reply;
        HostCall call;
        while (lane->NextRequest(request)) {
            // A request that is not a call gets an empty reply, which the
            // library takes for what it is.
            reply.clear();
            if (adapterLoaded.load() && call.Decode(request.data(), request.size()))
                call.EncodeReply(call.Invoke(adapter), reply);
            lane->Reply(reply);
        }
    } catch (...) {
        // Out of memory: the lane's calls go unanswered from here.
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
    else if ((result = LoadAdapterLibrary("Adapter '" + name + "'", library, adapter, failure,
                                          windowsError)) == STATUS_NOERROR)
        adapterLoaded.store(true);
    std::vector<unsigned char> frame;
    FrameWriter out(frame);
    out.U32(static_cast<std::uint32_t>(result));
    out.U32(static_cast<std::uint32_t>(windowsError));
    WriteText(out, failure);
    WriteFrame(replies, frame);
}

void OpenLane(FrameReader& in) {
    std::uint32_t values[3] = {};
    for (std::uint32_t& value : values)
        if (!in.U32(value))
            return;
    if (!in.AtEnd())
        return;
    Lane::Handles handles;
    for (auto [handle, value] :
         {std::pair{&handles.section, values[0]}, std::pair{&handles.requestReady, values[1]},
          std::pair{&handles.replyReady, values[2]}})
        handle->reset(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
    auto lane = std::make_unique<Lane>(std::move(handles));
    if (!*lane)
        return;
    if (const HANDLE thread = CreateThread(nullptr, 0, ServeLane, lane.get(), 0, nullptr)) {
        lane.release();
        CloseHandle(thread);
    }
}

// The control pipe's requests; when the library closes it, the host ends.
DWORD WINAPI ServeControl(void* parameter) {
    const auto* pipes = static_cast<const HANDLE*>(parameter);
    try {
        std::vector<unsigned char> frame;
        while (ReadFrame(pipes[0], frame)) {
            FrameReader in(frame.data(), frame.size());
            std::uint32_t kind = 0;
            if (!in.U32(kind))
                break;
            if (kind == static_cast<std::uint32_t>(ControlKind::LoadAdapter))
                LoadAdapter(in, pipes[1]);
            else if (kind == static_cast<std::uint32_t>(ControlKind::OpenLane))
                OpenLane(in);
            else
                break;
        }
    } catch (...) {
    }
    ExitProcess(0);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // No system dialog for a crash: the library tells the application.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(TellCrash);
    if (__argc != 4)
        return 2;
    const HANDLE application = HandleArgument(__argv[1]);
    static HANDLE control[2] = {HandleArgument(__argv[2]), HandleArgument(__argv[3])};
    const HANDLE thread = CreateThread(nullptr, 0, ServeControl, control, 0, nullptr);
    if (!thread)
        return 2;
    CloseHandle(thread);
    // Whatever way the application ends, its host ends with it.
    WaitForSingleObject(application, INFINITE);
    ExitProcess(0);
}
