// A trace log chosen for replay, as the replay device reads it: indexed in
// one pass, each call read again where the index points, and its first calls
// made again by an application as recorded, the channels' readable messages
// taken after each. Whatever the file holds, a call read again at its offset
// is the call the pass found there, as the answers rely on; and a file that
// gives its bytes a few at a time reads as the same recording.
#include "replay/core/Conversation.h"

#include "StringSource.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// A file read in short pieces, as a disk may hand them over.
class ShortReads : public StringSource {
public:
    ShortReads(std::string bytes, std::size_t most) : StringSource(std::move(bytes)), most_(most) {}
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        return StringSource::ReadAt(offset, buffer, std::min(size, most_));
    }

private:
    std::size_t most_;
};

constexpr int MostReadAgain = 256;
constexpr int MostReplayed = 64;

void ReplayFirstCalls(StringSource& source, const Recording& recording) {
    Conversation conversation(source, recording, true);
    TraceReader reader(source);
    RecordedCall call;
    std::int64_t nowUs = 0;
    for (int i = 0; i < MostReplayed && reader.Next(call); ++i, nowUs += 1000) {
        const bool plainRead = call.function == J2534Function::PassThruReadMsgs &&
                               !(call.nullPointers & 1) && conversation.Reads(call.in[0]);
        if (plainRead) {
            if (conversation.Take(call.in[0], call.in[1], nowUs).messages.empty())
                conversation.NothingRead(call.in[0], call.in[2] != 0, call.thread);
        } else if (call.function == J2534Function::PassThruGetLastError &&
                   !(call.nullPointers & 1)) {
            conversation.LastError(call.thread);
        } else {
            conversation.Answer(call, call.thread, nowUs);
        }
        for (const RecordedChannel& channel : recording.Channels())
            conversation.Take(channel.id, 16, nowUs + call.durationUs);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    StringSource source(std::string(reinterpret_cast<const char*>(data), size));
    Recording recording;
    std::string why;
    if (!recording.Open(source, why))
        return 0;
    ShortReads pieces(source.Bytes(), 1 + (size ? data[size - 1] : 0) % 97);
    Recording inPieces;
    if (!inPieces.Open(pieces, why) || inPieces.CallCount() != recording.CallCount() ||
        inPieces.Damaged() != recording.Damaged() || inPieces.Overview() != recording.Overview())
        std::abort();
    TraceReader pass(source);
    RecordedCall call, again;
    for (int i = 0; i < MostReadAgain && pass.Next(call); ++i) {
        TraceReader at(source, call.offset);
        if (!at.Next(again) || again.offset != call.offset || again.end != call.end ||
            CallKey(again) != CallKey(call) || call.end > size)
            std::abort();
    }
    ReplayFirstCalls(source, recording);
    return 0;
}
