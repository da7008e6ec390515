#pragma once

#include "channel/Lane.h"
#include "channel/core/CallFrames.h"
#include "platform/KernelHandle.h"
#include "platform/SrwLock.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

// An adapter's host as the application's process sees it: the process, its
// control pipe and a lane per calling thread. Once the host is gone, every
// call fails with the text saying what happened; nothing waits on it.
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

    // The call on the calling thread's lane. False when it could not be made
    // or answered; failure then says why, and gone whether the host is.
    bool Call(const CallArguments& call, CallReply& reply, std::string& failure, bool& gone);
    bool Gone() const { return gone_.load(); }
    std::string GoneText();

private:
    struct ThreadLane {
        explicit ThreadLane(Lane::Handles handles) : lane(std::move(handles)) {}
        Lane lane;
        std::vector<unsigned char> request, reply;
    };

    HostConnection() = default;
    ThreadLane* ThisThreadsLane();
    bool Load(const std::string& name, const std::string& library, long& result,
              std::string& failure, unsigned long& windowsError);
    // Marks the host gone, ended for the reason given (or as its exit code
    // says), and ends it if it still runs.
    void Lost(const std::string& why);

    KernelHandle process_;
    KernelHandle controlOut_; // ours to write
    KernelHandle controlIn_;  // ours to read
    SrwLock lock_;            // the lanes and the control pipe
    std::map<DWORD, std::unique_ptr<ThreadLane>> lanes_;
    std::atomic<bool> gone_{false};
    std::string goneText_;
};
