#include "channel/HostConnection.h"

#include "channel/FramePipe.h"
#include "channel/HostEnds.h"
#include "channel/core/Control.h"
#include "j2534/ErrorText.h"
#include "platform/ThreadValue.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How long a host may take to pick up its ends before it is given up.
constexpr DWORD HostStartMs = 10000;
// Lanes are looked through for ended threads once this many more were
// opened since the last look: a new thread's first call costs little, and a
// pool that comes and goes keeps no more than this many lanes of its ended
// threads.
constexpr std::size_t SweepEvery = 32;

// Each thread's token for its lanes: a thread ID is reused once its thread
// ended, a token never is within the process.
const ThreadValue threadToken;
std::atomic<std::uintptr_t> lastToken{0};

std::uintptr_t ThreadToken() {
    auto token = reinterpret_cast<std::uintptr_t>(threadToken.Get());
    if (token == 0) {
        token = ++lastToken;
        threadToken.Set(reinterpret_cast<void*>(token));
    }
    return token;
}

// A pipe whose one end the host inherits or is given.
struct PipeEnds {
    KernelHandle read;
    KernelHandle write;
};

// Neither end inheritable: the host takes its own from this process.
bool MakePipe(PipeEnds& pipe) {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0))
        return false;
    pipe.read.reset(read);
    pipe.write.reset(write);
    return true;
}

std::string FileName(const std::string& path) {
    return path.substr(path.find_last_of('\\') + 1);
}

// The crash the host told on its control pipe before it ended, if it did:
// the pipe is read only once the host is gone, so that nothing waits.
HostEnding CrashTold(HANDLE pipe) {
    DWORD available = 0;
    std::vector<unsigned char> frame;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available >= 4 &&
           ReadFrame(pipe, frame)) {
        FrameReader in(frame.data(), frame.size());
        std::uint32_t magic = 0, inCall = 0;
        std::string fault;
        if (in.U32(magic) && magic == CrashMagic && in.U32(inCall) &&
            ReadText(in, fault, PassThruTextSize * 4))
            return {inCall ? "in a call" : "in a thread of the adapter's own", fault};
    }
    return {};
}

} // namespace

long HostConnection::Start(const std::string& hostProgram, const std::string& adapterName,
                           const std::string& adapterLibrary,
                           std::unique_ptr<HostConnection>& started, std::string& failure,
                           unsigned long& windowsError) {
    windowsError = ERROR_SUCCESS;
    std::unique_ptr<HostConnection> host(new HostConnection());
    PipeEnds toHost, fromHost;
    KernelHandle taken(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!MakePipe(toHost) || !MakePipe(fromHost) || !taken) {
        failure = "BUSPEEK_PROBE: the adapter's process could not be prepared (error " +
                  std::to_string(GetLastError()) + ")";
        return ERR_DEVICE_NOT_CONNECTED;
    }
    std::string commandLine = "\"" + hostProgram + "\" " +
                              HostArguments(toHost.read.get(), fromHost.write.get(), taken.get());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(hostProgram.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        failure = "BUSPEEK_PROBE: cannot start " + FileName(hostProgram) + " (error " +
                  std::to_string(GetLastError()) + ")";
        return ERR_DEVICE_NOT_CONNECTED;
    }
    CloseHandle(process.hThread);
    host->process_.reset(process.hProcess);
    host->controlOut_ = std::move(toHost.write);
    host->controlIn_ = std::move(fromHost.read);
    const HANDLE either[] = {taken.get(), process.hProcess};
    if (WaitForMultipleObjects(2, either, FALSE, HostStartMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        failure = "BUSPEEK_PROBE: " + FileName(hostProgram) + " did not start";
        return ERR_DEVICE_NOT_CONNECTED;
    }
    // The host's ends close here: once it is gone, reading from it fails.
    toHost.read.reset();
    fromHost.write.reset();
    long result = ERR_DEVICE_NOT_CONNECTED;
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

bool HostConnection::Load(const std::string& name, const std::string& library, long& result,
                          std::string& failure, unsigned long& windowsError) {
    std::vector<unsigned char> frame;
    FrameWriter out(frame);
    out.U32(static_cast<std::uint32_t>(ControlKind::LoadAdapter));
    WriteText(out, name);
    WriteText(out, library);
    std::uint32_t code = 0;
    HostEnding why{"while it loaded the adapter", ""};
    SrwGuard control(control_);
    if (WriteFrame(controlOut_.get(), frame) && ReadFrame(controlIn_.get(), frame)) {
        FrameReader in(frame.data(), frame.size());
        if (in.U32(code) && code != CrashMagic && in.U32(windowsError) &&
            ReadText(in, failure, PassThruTextSize * 4) && in.AtEnd()) {
            result = static_cast<long>(static_cast<std::int32_t>(code));
            return result == STATUS_NOERROR;
        }
        std::uint32_t inCall = 0;
        FrameReader crash(frame.data(), frame.size());
        if (!(crash.U32(code) && code == CrashMagic && crash.U32(inCall) &&
              ReadText(crash, why.fault, PassThruTextSize * 4)))
            why.fault.clear();
    }
    Lost(why);
    failure = GoneText(false);
    result = ERR_DEVICE_NOT_CONNECTED;
    return false;
}

void HostConnection::FreeEndedLanes() {
    std::vector<std::unique_ptr<ThreadLane>> ended;
    {
        SrwGuard guard(lock_);
        if (lanes_.size() < sweepAt_)
            return;
        for (auto lane = lanes_.begin(); lane != lanes_.end();)
            if (WaitForSingleObject(lane->second->thread.get(), 0) == WAIT_OBJECT_0) {
                ended.push_back(std::move(lane->second));
                lane = lanes_.erase(lane);
            } else {
                ++lane;
            }
        sweepAt_ = lanes_.size() + SweepEvery;
    }
    for (const auto& lane : ended)
        lane->lane.Close();
}

// The control lock is held.
bool HostConnection::OpenLane(const Lane::Handles& handles, Failure& failure) {
    std::vector<unsigned char> frame;
    FrameWriter out(frame);
    out.U32(static_cast<std::uint32_t>(ControlKind::OpenLane));
    for (const KernelHandle* handle :
         {&handles.section, &handles.requestReady, &handles.replyReady}) {
        HANDLE theirs = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle->get(), process_.get(), &theirs, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            failure.code = ERR_FAILED;
            failure.text = "BUSPEEK_PROBE: no lane to the adapter's process (error " +
                           std::to_string(GetLastError()) + ")";
            return false;
        }
        out.U32(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(theirs)));
    }
    std::uint32_t opened = 0, error = 0;
    if (!WriteFrame(controlOut_.get(), frame) || !ReadFrame(controlIn_.get(), frame)) {
        Lost({});
        GoneFailure(failure);
        return false;
    }
    FrameReader in(frame.data(), frame.size());
    if (!in.U32(opened) || opened > 1 || !in.U32(error) || !in.AtEnd()) {
        // Its last words, or words out of turn: either way it is not to be trusted.
        std::uint32_t magic = 0;
        std::memcpy(&magic, frame.data(), std::min<std::size_t>(frame.size(), 4));
        Lost(magic == CrashMagic ? HostEnding{} : HostEnding{"after a damaged reply", ""});
        GoneFailure(failure);
        return false;
    }
    if (!opened) {
        failure.code = ERR_FAILED;
        failure.text = OwnErrorText({{"the ", 1},
                                     {"adapter's process can't take another thread"},
                                     {" (error " + std::to_string(error) + ")"}});
        return false;
    }
    return true;
}

HostConnection::ThreadLane* HostConnection::ThisThreadsLane(Failure& failure) {
    const std::uintptr_t token = ThreadToken();
    {
        SrwGuard guard(lock_);
        if (auto found = lanes_.find(token); found != lanes_.end())
            return found->second.get();
    }
    FreeEndedLanes();
    Lane::Handles handles;
    HANDLE thread = nullptr;
    if (!Lane::Create(handles) ||
        !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                         SYNCHRONIZE, FALSE, 0)) {
        failure.code = ERR_FAILED;
        failure.text = "BUSPEEK_PROBE: no lane to the adapter's process (error " +
                       std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // Mapped here before the host is told of it: a lane this side can't use
    // never gets a thread there.
    auto lane = std::make_unique<ThreadLane>(std::move(handles), KernelHandle(thread));
    if (!lane->lane) {
        failure.code = ERR_FAILED;
        failure.text = "BUSPEEK_PROBE: no memory for a lane to the adapter's process";
        return nullptr;
    }
    {
        SrwGuard control(control_);
        if (gone_.load()) {
            GoneFailure(failure);
            return nullptr;
        }
        if (!OpenLane(lane->lane.Objects(), failure))
            return nullptr;
    }
    SrwGuard guard(lock_);
    return (lanes_[token] = std::move(lane)).get();
}

bool HostConnection::Call(const CallArguments& call, CallReply& reply, Failure& failure) {
    if (Gone()) {
        GoneFailure(failure);
        return false;
    }
    ThreadLane* lane = ThisThreadsLane(failure);
    if (!lane)
        return false;
    const std::string refused = EncodeCall(call, lane->request);
    if (!refused.empty()) {
        failure = {ERR_NOT_SUPPORTED, "BUSPEEK_PROBE: " + refused, false};
        return false;
    }
    const Lane::Outcome outcome = lane->lane.Exchange(lane->request, lane->reply, process_.get());
    std::uint32_t magic = 0;
    if (outcome == Lane::Outcome::Done && lane->reply.size() >= 4)
        std::memcpy(&magic, lane->reply.data(), 4);
    if (outcome == Lane::Outcome::NoRoom ||
        (magic == NoRoomMagic && lane->reply.size() == sizeof NoRoomMagic)) {
        failure = {ERR_FAILED, "BUSPEEK_PROBE: no memory for this call's data", false};
        return false;
    }
    if (outcome == Lane::Outcome::Done && magic != CrashMagic &&
        DecodeReply(lane->reply.data(), lane->reply.size(), call, reply))
        return true;
    HostEnding why;
    if (outcome == Lane::Outcome::Done && magic == CrashMagic) {
        FrameReader in(lane->reply.data(), lane->reply.size());
        in.U32(magic);
        why.when = "in a call";
        ReadText(in, why.fault, PassThruTextSize * 4);
    } else if (outcome == Lane::Outcome::Done) {
        // A host that answers out of turn can't be trusted with the next call.
        why.when = "after a damaged reply";
    }
    SrwGuard control(control_);
    Lost(why);
    GoneFailure(failure);
    return false;
}

void HostConnection::GoneFailure(Failure& failure) {
    failure = {ERR_DEVICE_NOT_CONNECTED, GoneText(false), true};
}

void HostConnection::Lost(const HostEnding& why) {
    if (gone_.load())
        return;
    DWORD exitCode = STILL_ACTIVE;
    if (WaitForSingleObject(process_.get(), why.when.empty() ? 200 : 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 1000);
    } else {
        GetExitCodeProcess(process_.get(), &exitCode);
    }
    HostEnding told = why.when.empty() ? CrashTold(controlIn_.get()) : why;
    if (told.when.empty() && exitCode != STILL_ACTIVE)
        told.fault = "exit code " + std::to_string(exitCode);
    const std::string whole = HostEndedText(told), brief = HostEndedBrief(told);
    SrwGuard guard(lock_);
    goneText_ = whole;
    goneBrief_ = brief;
    gone_.store(true);
}

std::string HostConnection::GoneText(bool whole) {
    SrwGuard guard(lock_);
    return whole ? goneText_ : goneBrief_;
}
