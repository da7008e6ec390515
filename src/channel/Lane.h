#pragma once

#include "platform/KernelHandle.h"

#include <windows.h>

#include <cstdint>
#include <vector>

// One calling thread's way to the adapter's host: a section of shared memory
// that holds one frame at a time, and an event each way. Each side spins
// briefly on the other's sequence number before it blocks on the event, so
// that a busy session's call crosses without a trip through the system, and
// an idle lane costs nothing. Sizes read from the section are the other
// side's word: checked, and the frame copied out before it is used. The
// section is reserved at the largest frame's size and committed as far as
// the frames so far have needed.
class Lane {
public:
    // The handles that make a lane; each side has its own.
    struct Handles {
        KernelHandle section;
        KernelHandle requestReady;
        KernelHandle replyReady;
    };
    // A new lane's objects, unnamed, in this process.
    static bool Create(Handles& handles);

    explicit Lane(Handles handles);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    explicit operator bool() const { return header_ != nullptr; }

    // The application's side: the request out, its reply back. False when
    // the host ended (peer is its process) or sent what can't be a frame.
    bool Exchange(const std::vector<unsigned char>& request, std::vector<unsigned char>& reply,
                  HANDLE peer);
    // The host's side: the next request, waiting as long as it takes; its
    // reply, which also tells of a crash in the call.
    bool NextRequest(std::vector<unsigned char>& request);
    void Reply(const std::vector<unsigned char>& reply);
    const Handles& Objects() const { return handles_; }

private:
    struct Header;

    // The frame of size bytes the other side put in the section, copied
    // out; false for a size no frame can have.
    bool Take(std::uint32_t size, std::vector<unsigned char>& frame);
    unsigned char* Buffer() const;
    // Commits this side's view of the section as far as a frame of size needs.
    bool Room(std::size_t size);

    Handles handles_;
    Header* header_ = nullptr;
    std::size_t committed_ = 0;
};
