/*
 * Runs the adapter in a child process and carries calls to it. Start makes two pipes, launches the
 * host with the handle values on its command line and waits for its answer to a LoadAdapter frame.
 * From then on each calling thread gets a shared-memory lane, announced over the control pipe, on
 * which Call trades one request for one reply. A failed exchange goes through Lost, which ends the
 * process, keeps the first reason and sets gone_, so that later calls return at once. lock_ guards
 * the lane map, the OpenLane frames and goneText_; gone_ is atomic and read without it.
 */
#include "channel/HostConnection.h"

#include "channel/FramePipe.h"
#include "channel/core/Control.h"

#include <cstring>
#include <string>

namespace {

// A pipe whose one end the host inherits or is given.
struct PipeEnds {
    KernelHandle read;
    KernelHandle write;
};

bool MakePipe(PipeEnds& pipe, bool inheritable) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, inheritable};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 0))
        return false;
    pipe.read.reset(read);
    pipe.write.reset(write);
    return true;
}

// A handle's value, as the host's command line gives it.
std::string Handle(HANDLE handle) {
    return std::to_string(
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
}

} // namespace

long HostConnection::Start(const std::string& hostProgram, const std::string& adapterName,
                           const std::string& adapterLibrary,
                           std::unique_ptr<HostConnection>& started, std::string& failure,
                           unsigned long& windowsError) {
    windowsError = ERROR_SUCCESS;
    std::unique_ptr<HostConnection> host(new HostConnection());
    PipeEnds toHost, fromHost;
    // The host's handle to this process carries SYNCHRONIZE alone: enough to wait for the
    // application's end, and nothing more.
    HANDLE self = nullptr;
    if (!MakePipe(toHost, true) || !MakePipe(fromHost, true) ||
        !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                         SYNCHRONIZE, TRUE, 0)) {
        failure = "BUSPEEK_PROBE: the adapter's process could not be prepared (error " +
                  std::to_string(GetLastError()) + ")";
        return ERR_DEVICE_NOT_CONNECTED;
    }
    const KernelHandle application(self);
    // Only the host's own ends go to it.
    SetHandleInformation(toHost.write.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromHost.read.get(), HANDLE_FLAG_INHERIT, 0);
    // The list narrows inheritance to these three, so that other inheritable handles in the
    // application stay out of the host. The array must outlive CreateProcessA, because the
    // attribute list points to it rather than copying it.
    HANDLE inherited[] = {application.get(), toHost.read.get(), fromHost.write.get()};
    SIZE_T size = 0;
    // This call is expected to fail: it only reports in size how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = listed ? attributes : nullptr;
    std::string commandLine = "\"" + hostProgram + "\" " + Handle(application.get()) + " " +
                              Handle(toHost.read.get()) + " " + Handle(fromHost.write.get());
    PROCESS_INFORMATION process = {};
    const BOOL created =
        CreateProcessA(hostProgram.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                       nullptr, &startup.StartupInfo, &process);
    // Read before the attribute list is deleted, as a later system call may replace the last
    // error.
    const DWORD error = GetLastError();
    if (listed)
        DeleteProcThreadAttributeList(attributes);
    if (!created) {
        failure = "BUSPEEK_PROBE: cannot start " +
                  hostProgram.substr(hostProgram.find_last_of('\\') + 1) + " (error " +
                  std::to_string(error) + ")";
        return ERR_DEVICE_NOT_CONNECTED;
    }
    CloseHandle(process.hThread);
    host->process_.reset(process.hProcess);
    host->controlOut_ = std::move(toHost.write);
    host->controlIn_ = std::move(fromHost.read);
    long result = ERR_DEVICE_NOT_CONNECTED;
    // The host's ends close here: once it is gone, reading from it fails.
    toHost.read.reset();
    fromHost.write.reset();
    // On failure host is destroyed on return, so a process that started but could not load the
    // adapter is ended too.
    if (!host->Load(adapterName, adapterLibrary, result, failure, windowsError))
        return result;
    started = std::move(host);
    return STATUS_NOERROR;
}

// The host has one second to leave by itself before it is terminated; process_ is empty when the
// launch failed. No Call may still be running on another thread, since the lanes go with the
// object.
HostConnection::~HostConnection() {
    // Closing the control pipe ends the host.
    controlOut_.reset();
    if (process_ && WaitForSingleObject(process_.get(), 1000) == WAIT_TIMEOUT)
        TerminateProcess(process_.get(), 1);
}

// Runs before the connection is handed out, so it uses the pipe without lock_. A well-formed
// answer that carries an error code passes the host's own text and code on; only a missing or
// malformed answer counts as losing the host.
bool HostConnection::Load(const std::string& name, const std::string& library, long& result,
                          std::string& failure, unsigned long& windowsError) {
    std::vector<unsigned char> frame;
    FrameWriter out(frame);
    out.U32(static_cast<std::uint32_t>(ControlKind::LoadAdapter));
    WriteText(out, name);
    WriteText(out, library);
    std::uint32_t code = 0;
    if (WriteFrame(controlOut_.get(), frame) && ReadFrame(controlIn_.get(), frame)) {
        FrameReader in(frame.data(), frame.size());
        if (in.U32(code) && in.U32(windowsError) && ReadText(in, failure, PassThruTextSize * 4) &&
            in.AtEnd()) {
            result = static_cast<long>(static_cast<std::int32_t>(code));
            return result == STATUS_NOERROR;
        }
    }
    Lost("while it loaded the adapter");
    failure = GoneText();
    result = ERR_DEVICE_NOT_CONNECTED;
    return false;
}

// Looks the lane up by thread id or makes one, and enters it in the map only once its view is
// mapped. Entries stay until the connection is destroyed, so the pointer remains valid after lock_
// is released, and only the owning thread uses it. A thread whose id Windows has reused takes over
// the ended thread's lane.
HostConnection::ThreadLane* HostConnection::ThisThreadsLane() {
    const DWORD thread = GetCurrentThreadId();
    SrwGuard guard(lock_);
    if (auto found = lanes_.find(thread); found != lanes_.end())
        return found->second.get();
    Lane::Handles handles;
    if (!Lane::Create(handles))
        return nullptr;
    std::vector<unsigned char> frame;
    FrameWriter out(frame);
    out.U32(static_cast<std::uint32_t>(ControlKind::OpenLane));
    for (const KernelHandle* handle :
         {&handles.section, &handles.requestReady, &handles.replyReady}) {
        HANDLE given = nullptr;
        // Handles already placed in the host are not taken back on failure: Call answers a null
        // lane with Lost, which ends the process that owns them.
        if (!DuplicateHandle(GetCurrentProcess(), handle->get(), process_.get(), &given, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return nullptr;
        // 32 bits are enough, as Windows keeps handle values significant in their low 32 bits even
        // in 64-bit processes.
        out.U32(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(given)));
    }
    if (!WriteFrame(controlOut_.get(), frame))
        return nullptr;
    auto lane = std::make_unique<ThreadLane>(std::move(handles));
    if (!lane->lane)
        return nullptr;
    return (lanes_[thread] = std::move(lane)).get();
}

bool HostConnection::Call(const CallArguments& call, CallReply& reply, std::string& failure,
                          bool& gone) {
    gone = Gone();
    if (gone) {
        failure = GoneText();
        return false;
    }
    ThreadLane* lane = ThisThreadsLane();
    if (!lane) {
        Lost("");
        gone = true;
        failure = GoneText();
        return false;
    }
    failure = EncodeCall(call, lane->request);
    // A call that can't be encoded never reaches the host: gone stays false and the next call may
    // go ahead.
    if (!failure.empty())
        return false;
    std::uint32_t magic = 0;
    if (!lane->lane.Exchange(lane->request, lane->reply, process_.get())) {
        // The cause isn't known here, so the empty reason makes Lost wait up to 200 ms for an exit
        // code to report.
        Lost("");
    } else if (lane->reply.size() >= 4 &&
               (std::memcpy(&magic, lane->reply.data(), 4), magic == CrashMagic)) {
        // A crash report has its own magic and must be picked out before DecodeReply, which would
        // refuse it as damaged. The reads go unchecked because the host is given up whatever text
        // they yield.
        FrameReader in(lane->reply.data(), lane->reply.size());
        std::string fault;
        in.U32(magic);
        ReadText(in, fault, PassThruTextSize * 4);
        Lost("in a call: " + fault);
    } else if (!DecodeReply(lane->reply.data(), lane->reply.size(), call, reply)) {
        // A host that answers out of turn can't be trusted with the next call.
        Lost("after a damaged reply");
    } else {
        return true;
    }
    gone = true;
    failure = GoneText();
    return false;
}

void HostConnection::Lost(const std::string& why) {
    SrwGuard guard(lock_);
    // Several threads can fail on the same dead host; the first one's text stands.
    if (gone_.load())
        return;
    DWORD exitCode = STILL_ACTIVE;
    if (WaitForSingleObject(process_.get(), why.empty() ? 200 : 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.get(), 1);
    else
        GetExitCodeProcess(process_.get(), &exitCode);
    goneText_ = "The adapter's process ended";
    if (!why.empty())
        goneText_ += " " + why;
    else if (exitCode != STILL_ACTIVE)
        goneText_ += " (exit code " + std::to_string(exitCode) + ")";
    gone_.store(true);
}

std::string HostConnection::GoneText() {
    SrwGuard guard(lock_);
    return goneText_;
}
