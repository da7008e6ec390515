#pragma once

#include "channel/Lane.h"
#include "channel/core/CallFrames.h"
#include "channel/core/HostEnded.h"
#include "platform/KernelHandle.h"
#include "platform/SrwLock.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// An adapter's host as the application's process sees it: the process, its
// control pipe and a lane per calling thread, freed once its thread ended.
// Once the host is gone, every call fails with the text saying what
// happened; nothing waits on it.
class HostConnection {
public:
    // Starts the host program and has it load the adapter. On failure the
    // J2534 code for PassThruOpen, failure says why, and windowsError is the
    // host's when it could not load the adapter's library.
    static long Start(const std::string& hostProgram, const std::string& adapterName,
                      const std::string& adapterLibrary, std::unique_ptr<HostConnection>& started,
                      std::string& failure, unsigned long& windowsError);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Why a call was not answered.
    struct Failure {
        long code = STATUS_NOERROR; // the J2534 code the call fails with
        std::string text;
        bool gone = false; // the host ended: every call fails from now on
    };
    // The call on the calling thread's lane. False when it could not be
    // made or answered.
    bool Call(const CallArguments& call, CallReply& reply, Failure& failure);
    bool Gone() const { return gone_.load(); }
    // What happened to the host: whole, for the trace, or as the calls'
    // failure says it, within a J2534 error text.
    std::string GoneText(bool whole = true);

private:
    struct ThreadLane {
        ThreadLane(Lane::Handles handles, KernelHandle thread)
            : lane(std::move(handles)), thread(std::move(thread)) {}
        Lane lane;
        KernelHandle thread; // once it ended, the lane is freed
        std::vector<unsigned char> request, reply;
    };

    HostConnection() = default;
    // The calling thread's lane, opened in the host at its first call; null,
    // with failure set, when it can't be.
    ThreadLane* ThisThreadsLane(Failure& failure);
    bool OpenLane(const Lane::Handles& handles, Failure& failure);
    // Frees the lanes of threads that ended: tells the host, then lets go.
    void FreeEndedLanes();
    bool Load(const std::string& name, const std::string& library, long& result,
              std::string& failure, unsigned long& windowsError);
    // Marks the host gone, ended for the reason given (or as its exit code
    // or its last words on the control pipe say), and ends it if it still
    // runs. The control lock is held.
    void Lost(const HostEnding& why);
    void GoneFailure(Failure& failure);

    KernelHandle process_;
    KernelHandle controlOut_; // ours to write
    KernelHandle controlIn_;  // ours to read
    SrwLock control_;         // the control pipe, both ways
    SrwLock lock_;            // the lanes and what is said of the host's end
    std::map<std::uintptr_t, std::unique_ptr<ThreadLane>> lanes_; // by thread token
    std::size_t sweepAt_ = 0;
    std::atomic<bool> gone_{false};
    std::string goneText_;
    std::string goneBrief_;
};
