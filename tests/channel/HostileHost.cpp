// A host that answers as PXM61907Host.exe does, with an adapter of its own
// (device 1, channel 2, one message per read), except for the function
// whose number PXM_HOSTILE_CALL gives: that call's reply is made hostile as
// PXM_HOSTILE says, and PXM_HOSTILE=no-lane refuses every thread's lane.
// Built under the host's name, beside a copy of the library, for the tests of
// what the library makes of such replies.

#include "channel/FramePipe.h"
#include "channel/HostEnds.h"
#include "channel/Lane.h"
#include "channel/core/CallFrames.h"
#include "channel/core/Control.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

long WINAPI Open(void*, unsigned long* id) {
    *id = 1;
    return STATUS_NOERROR;
}

long WINAPI Connect(unsigned long, unsigned long, unsigned long, unsigned long,
                    unsigned long* channel) {
    *channel = 2;
    return STATUS_NOERROR;
}

// Fills one message whatever count was asked for and returns at once, the timeout being ignored.
// The caller must pass room for at least one message.
long WINAPI Read(unsigned long, PASSTHRU_MSG* msgs, unsigned long* count, unsigned long) {
    msgs[0].ProtocolID = CAN;
    msgs[0].DataSize = 4;
    std::memset(msgs[0].Data, 0x11, 4);
    *count = 1;
    return STATUS_NOERROR;
}

// The buffer starts out empty, which is what an unset variable gives. A value has to fit in 63
// characters and its terminator.
std::string Setting(const char* name) {
    char text[64] = "";
    GetEnvironmentVariableA(name, text, sizeof text);
    return text;
}

// Overwrites four bytes in place and never lengthens the frame: a value at 16 needs a frame of at
// least 20 bytes, and a shorter one stays as it is.
void Put(std::vector<unsigned char>& frame, std::size_t at, std::uint32_t value) {
    if (at + 4 <= frame.size())
        std::memcpy(frame.data() + at, &value, 4);
}

// The reply, made hostile; false when it is to be written past the lane.
bool Spoil(const std::string& how, std::vector<unsigned char>& reply, std::uint32_t& size) {
    // The size the reply will claim to have. It starts out honest, and only oversize and truncated
    // make it differ from the bytes really there.
    size = static_cast<std::uint32_t>(reply.size());
    if (how == "oversize")
        size = 0xFFFFFFF0;
    else if (how == "truncated")
        size -= 1;
    else if (how == "more-messages")
        Put(reply, 16, 2); // one was asked for
    else if (how == "other-function")
        Put(reply, 4, static_cast<std::uint32_t>(J2534Function::PassThruWriteMsgs));
    else if (how == "garbage")
        reply.assign(64, 0xFF), size = 64;
    else if (how == "exit")
        ExitProcess(5);
    // Equal sizes mean that the reply is hostile in its content alone and can go through
    // Lane::Reply. A 20-byte reply claimed as 19 can't, so ServeLane writes it by hand.
    return size == reply.size();
}

// Runs on a thread of its own and owns the lane from its first line, so the lane is destroyed when
// the loop ends.
DWORD WINAPI ServeLane(void* parameter) {
    const std::unique_ptr<Lane> lane(static_cast<Lane*>(parameter));
    auto* header = static_cast<std::uint32_t*>(
        MapViewOfFile(lane->Objects().section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    // Commits the first page, in case the section was only reserved. The reply written by hand
    // stays within it: 64 bytes of header and at most 1024 of data.
    VirtualAlloc(header, 4096, MEM_COMMIT, PAGE_READWRITE);
    J2534Functions adapter;
    adapter.PassThruOpen = Open;
    adapter.PassThruConnect = Connect;
    adapter.PassThruReadMsgs = Read;
    const std::string how = Setting("PXM_HOSTILE");
    // An unset or non-numeric variable gives 0, which is then the function number compared below.
    const unsigned long hostileCall =
        std::strtoul(Setting("PXM_HOSTILE_CALL").c_str(), nullptr, 10);
    std::vector<unsigned char> request, reply;
    HostCall call;
    while (lane->NextRequest(request) == Lane::Outcome::Done) {
        // The vector is reused, so it must be emptied: a request that doesn't decode would
        // otherwise be answered with the previous reply.
        reply.clear();
        if (call.Decode(request.data(), request.size()))
            call.EncodeReply(call.Invoke(adapter), reply);
        std::uint32_t size = 0;
        if (static_cast<unsigned long>(call.Function()) != hostileCall || Spoil(how, reply, size)) {
            lane->Reply(reply);
            continue;
        }
        // Written as a host that ignores the lane's rules would.
        std::memcpy(header + 16, reply.data(), std::min<std::size_t>(reply.size(), 1024));
        header[3] = size;
        // Data and claimed size are in place before these words are made equal and the event is
        // set, so whoever wakes on it finds the whole reply.
        header[1] = header[0];
        SetEvent(lane->Objects().replyReady.get());
    }
    return 0;
}

} // namespace

// Answers control frames one at a time until the pipe gives no more. A kind it doesn't know gets
// an empty answer, and lanes run on their own threads, so calls don't hold up this loop.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HostEnds ends;
    if (!TakeHostEnds(__argc, __argv, ends))
        return 2;
    std::vector<unsigned char> frame;
    while (ReadFrame(ends.requests.get(), frame)) {
        FrameReader reader(frame.data(), frame.size());
        std::uint32_t kind = 0;
        reader.U32(kind);
        std::vector<unsigned char> answer;
        FrameWriter writer(answer);
        if (kind == static_cast<std::uint32_t>(ControlKind::LoadAdapter)) {
            writer.U32(STATUS_NOERROR);
            writer.U32(ERROR_SUCCESS);
            WriteText(writer, "");
        } else if (kind == static_cast<std::uint32_t>(ControlKind::OpenLane)) {
            std::uint32_t values[3] = {};
            for (std::uint32_t& value : values)
                reader.U32(value);
            Lane::Handles handles;
            handles.section.reset(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(values[0])));
            handles.requestReady.reset(
                reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(values[1])));
            handles.replyReady.reset(
                reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(values[2])));
            const bool refused = Setting("PXM_HOSTILE") == "no-lane";
            auto lane = std::make_unique<Lane>(std::move(handles));
            const HANDLE thread =
                refused ? nullptr : CreateThread(nullptr, 0, ServeLane, lane.get(), 0, nullptr);
            if (thread) {
                // The thread now owns the lane. Releasing only drops the pointer, so it does no
                // harm if ServeLane has already destroyed the lane. Without a thread, the lane is
                // freed here.
                lane.release();
                CloseHandle(thread);
            }
            writer.U32(thread != nullptr);
            writer.U32(thread ? 0 : ERROR_NOT_ENOUGH_MEMORY);
        }
        WriteFrame(ends.replies.get(), answer);
    }
    return 0;
}
