#include "channel/Lane.h"

#include "channel/core/Frame.h"

#include <cstring>

struct Lane::Header {
    std::uint32_t requestSequence; // the application's, after its request is in place
    std::uint32_t replySequence;   // the host's: the request it answered
    std::uint32_t requestSize;
    std::uint32_t replySize;
    std::uint32_t hostWaiting;        // the host blocks, or is about to
    std::uint32_t applicationWaiting; // the application's thread likewise
    std::uint32_t closed;             // the application let go of the lane
    std::uint32_t reserved[9];
};

namespace {

constexpr std::size_t HeaderSize = 64;
constexpr std::size_t SectionSize = HeaderSize + MaxFrameSize;
// What a lane maps at first: its header and the frames of nearly every call.
constexpr std::size_t FirstView = 64 * 1024;
// How long a side looks for the other's answer before it blocks: longer
// than a USB adapter's usual round trip and the application's own work
// between two calls, short enough that an idle lane is soon idle.
constexpr std::int64_t ApplicationSpinUs = 1000;
constexpr std::int64_t HostSpinUs = 1000;

std::int64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

std::int64_t TicksIn(std::int64_t microseconds) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart * microseconds / 1000000;
}

std::uint32_t Load(const std::uint32_t& field) {
    return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

void Store(std::uint32_t& field, std::uint32_t value) {
    __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

// Waits until ready() holds: spins first, then blocks on the event with
// waiting set, so that the other side knows to set it. False when peer (the
// other side's process) ended first.
template <typename Ready>
bool WaitFor(Ready ready, std::int64_t spin, std::uint32_t& waiting, HANDLE event, HANDLE peer) {
    // The clock is read now and then: under some systems each read is a call into it.
    for (std::int64_t start = Ticks(), round = 1;; ++round) {
        if (ready())
            return true;
        YieldProcessor();
        if (round % 64 == 0 && Ticks() - start > spin)
            break;
    }
    for (;;) {
        Store(waiting, 1);
        if (ready())
            break;
        const HANDLE objects[] = {event, peer};
        const DWORD woken = WaitForMultipleObjects(peer ? 2 : 1, objects, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 && !ready()) {
            Store(waiting, 0);
            return false;
        }
    }
    Store(waiting, 0);
    return true;
}

void Wake(std::uint32_t& waiting, HANDLE event) {
    if (Load(waiting))
        SetEvent(event);
}

} // namespace

bool Lane::Create(Handles& handles) {
    // Reserved, not committed: a lane takes memory as its largest frame
    // needs, not the most any frame could.
    handles.section.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr,
                                             PAGE_READWRITE | SEC_RESERVE,
                                             static_cast<DWORD>(std::uint64_t{SectionSize} >> 32),
                                             static_cast<DWORD>(SectionSize), nullptr));
    handles.requestReady.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    handles.replyReady.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    return handles.section && handles.requestReady && handles.replyReady;
}

Lane::Lane(Handles handles) : handles_(std::move(handles)) {
    Map(FirstView);
}

Lane::~Lane() {
    if (header_)
        UnmapViewOfFile(header_);
}

unsigned char* Lane::Buffer() const {
    return reinterpret_cast<unsigned char*>(header_) + HeaderSize;
}

// A larger view in place of the one mapped: twice as large each time, so
// that a lane's frames growing a little at a time remap it seldom. Pages
// committed through the old view stay committed in the section; this view
// commits them again as it needs them.
bool Lane::Map(std::size_t bytes) {
    std::size_t view = mapped_ ? mapped_ : FirstView;
    while (view < bytes)
        view *= 2;
    view = view < SectionSize ? view : SectionSize;
    void* const mapped =
        MapViewOfFile(handles_.section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, view);
    // The header's page, in every view: where the sequences live and a refusal fits.
    if (mapped && !VirtualAlloc(mapped, HeaderSize, MEM_COMMIT, PAGE_READWRITE)) {
        UnmapViewOfFile(mapped);
        return false;
    }
    if (!mapped)
        return false;
    if (header_)
        UnmapViewOfFile(header_);
    header_ = static_cast<Header*>(mapped);
    mapped_ = view;
    committed_ = 0;
    return true;
}

bool Lane::Room(std::size_t size) {
    if (size <= committed_)
        return true;
    if (size > MaxFrameSize || (HeaderSize + size > mapped_ && !Map(HeaderSize + size)))
        return false;
    // The header and the frame, in this side's view of the section.
    if (!VirtualAlloc(header_, HeaderSize + size, MEM_COMMIT, PAGE_READWRITE))
        return false;
    committed_ = size;
    return true;
}

Lane::Outcome Lane::Take(std::uint32_t size, std::vector<unsigned char>& frame) {
    if (size > MaxFrameSize)
        return Outcome::Broken;
    if (!Room(size))
        return Outcome::NoRoom;
    frame.assign(Buffer(), Buffer() + size);
    return Outcome::Done;
}

Lane::Outcome Lane::Exchange(const std::vector<unsigned char>& request,
                             std::vector<unsigned char>& reply, HANDLE peer) {
    if (!header_ || request.size() > MaxFrameSize || !Room(request.size()))
        return Outcome::NoRoom;
    if (!request.empty())
        std::memcpy(Buffer(), request.data(), request.size());
    Store(header_->requestSize, static_cast<std::uint32_t>(request.size()));
    const std::uint32_t sequence = Load(header_->requestSequence) + 1;
    Store(header_->requestSequence, sequence);
    Wake(header_->hostWaiting, handles_.requestReady.get());
    static const std::int64_t spin = TicksIn(ApplicationSpinUs);
    if (!WaitFor([&] { return Load(header_->replySequence) == sequence; }, spin,
                 header_->applicationWaiting, handles_.replyReady.get(), peer))
        return Outcome::Broken;
    return Take(Load(header_->replySize), reply);
}

void Lane::Close() {
    if (!header_)
        return;
    Store(header_->closed, 1);
    SetEvent(handles_.requestReady.get());
}

Lane::Outcome Lane::NextRequest(std::vector<unsigned char>& request) {
    const std::uint32_t answered = Load(header_->replySequence);
    static const std::int64_t spin = TicksIn(HostSpinUs);
    if (!WaitFor(
            [&] { return Load(header_->requestSequence) != answered || Load(header_->closed); },
            spin, header_->hostWaiting, handles_.requestReady.get(), nullptr) ||
        Load(header_->closed))
        return Outcome::Broken;
    return Take(Load(header_->requestSize), request);
}

void Lane::Reply(const std::vector<unsigned char>& reply) {
    if (reply.size() > MaxFrameSize || !Room(reply.size()))
        return ReplyNoRoom();
    if (!reply.empty())
        std::memcpy(Buffer(), reply.data(), reply.size());
    Store(header_->replySize, static_cast<std::uint32_t>(reply.size()));
    Store(header_->replySequence, Load(header_->requestSequence));
    Wake(header_->applicationWaiting, handles_.replyReady.get());
}

void Lane::ReplyNoRoom() {
    // The header's page is committed from the start, and holds these four bytes.
    std::memcpy(Buffer(), &NoRoomMagic, sizeof NoRoomMagic);
    Store(header_->replySize, sizeof NoRoomMagic);
    Store(header_->replySequence, Load(header_->requestSequence));
    Wake(header_->applicationWaiting, handles_.replyReady.get());
}
