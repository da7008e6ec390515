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
// section may hold the largest frame, but each side maps and commits only as
// much of it as the frames so far have needed: a lane costs its frames'
// memory, not the most any frame could take.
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

    enum class Outcome {
        Done,
        NoRoom, // this side, or the other, could not map a frame this large
        Broken, // the host ended, or sent what can't be a frame
    };
    // The application's side: the request out, its reply back.
    Outcome Exchange(const std::vector<unsigned char>& request, std::vector<unsigned char>& reply,
                     HANDLE peer);
    // The application's side lets go of the lane: the host's side ends.
    void Close();

    // The host's side: the next request, waiting as long as it takes
    // (Broken once the application closed the lane); its reply, which also
    // tells of a crash in the call.
    Outcome NextRequest(std::vector<unsigned char>& request);
    void Reply(const std::vector<unsigned char>& reply);
    // Instead of a reply, when the request or its reply can't be mapped.
    void ReplyNoRoom();
    const Handles& Objects() const { return handles_; }
    // How much of the section this side maps now.
    std::size_t Mapped() const { return mapped_; }

private:
    struct Header;

    // The frame of size bytes the other side put in the section, copied out.
    Outcome Take(std::uint32_t size, std::vector<unsigned char>& frame);
    unsigned char* Buffer() const;
    // Maps and commits this side's view of the section as far as a frame
    // of size needs.
    bool Room(std::size_t size);
    bool Map(std::size_t bytes);

    Handles handles_;
    Header* header_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t committed_ = 0;
};

// The four bytes of a reply that says there was no room for the call.
constexpr std::uint32_t NoRoomMagic = 0x4E584D50; // "PMXN"
