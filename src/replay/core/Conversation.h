#pragma once

// The replay device's side of the conversation: an application's calls
// answered from a recording. A call recorded with the same arguments gets
// what it got then (each of several answers in turn, the last repeating);
// a written request makes readable what was read after it then, as long
// after it as it came then; what the recording lacks is answered as an
// adapter and a UDS control unit would answer it. Not thread-safe: the
// library serializes the calls. Times are the caller's microseconds.

#include "replay/core/LastErrors.h"
#include "replay/core/Recording.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct Reply {
    std::int32_t result = STATUS_NOERROR;
    bool hasOut = false;
    std::uint32_t out = 0;
    std::vector<std::string> texts;                              // the three versions
    std::vector<std::pair<std::uint32_t, std::uint32_t>> config; // GET_CONFIG's values
    std::vector<std::uint8_t> outBytes;                          // FIVE_BAUD_INIT's
    std::vector<RecordedMessage> outMessages;                    // FAST_INIT's answer
    std::int64_t durationUs = 0; // how long the call took when recorded
};

class Conversation {
public:
    Conversation(ByteSource& source, const Recording& recording, bool asRecorded);

    // Any call but GetLastError with a buffer and a plain read, made on
    // the application's thread; the call's IDs are the application's.
    Reply Answer(const RecordedCall& call, std::uint32_t thread, std::int64_t nowUs);
    // Whether ReadMsgs on this channel is a plain read of what is readable.
    bool Reads(std::uint32_t channelId) const;
    struct Taken {
        std::vector<RecordedMessage> messages;
        std::int64_t nextUs = -1;    // when the next one becomes readable (-1: none waits)
        std::int64_t durationUs = 0; // the longest the recorded reads of them took
    };
    // The messages readable on a channel by now that pass its filters, at most max.
    Taken Take(std::uint32_t channelId, std::size_t max, std::int64_t nowUs);
    // What a read that found nothing returns, as the recorded adapter did,
    // and how long such a read took then.
    Reply NothingRead(std::uint32_t channelId, bool timed, std::uint32_t thread);
    // What a read with a timeout that found fewer than it asked for returns.
    std::int32_t PartlyRead(std::uint32_t channelId) const;
    // What GetLastError says on this thread.
    std::string LastError(std::uint32_t thread) const;
    bool AsRecorded() const { return asRecorded_; }
    // The timing chosen at an open of the device, for the calls after it.
    void SetAsRecorded(bool asRecorded) { asRecorded_ = asRecorded; }

private:
    struct Filter {
        std::uint32_t type;
        std::vector<std::uint8_t> mask, pattern, flowControl;
    };
    struct Queued {
        std::int64_t readyUs;
        RecordedMessage message;
        std::int64_t readUs; // how long the recorded read took, on its first message
    };
    struct AppChannel {
        std::uint32_t recordedId;
        std::uint32_t protocolId;
        std::uint32_t baudRate;
        std::map<std::uint32_t, Filter> filters;
        std::map<std::uint32_t, std::uint32_t> filterIds; // the application's to the recording's
        std::deque<Queued> readable;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> config; // set by the application
    };

    bool Recorded(const RecordedCall& call, RecordedCall& recorded);
    RecordedCall Translated(const RecordedCall& call) const;
    void After(const RecordedCall& recorded, std::uint32_t thread);
    void Heard(std::uint32_t channelId, const RecordedCall& trigger, std::int64_t endUs);
    Reply Unrecorded(const RecordedCall& call, std::uint32_t thread, std::int64_t nowUs);
    Reply Connect(const RecordedCall& call, const RecordedCall* recorded, std::uint32_t thread,
                  std::int64_t nowUs);
    Reply Ioctl(const RecordedCall& call, std::uint32_t thread);
    void AnswerAsEcu(AppChannel& channel, const RecordedMessage& request, std::int64_t nowUs);
    void Fail(Reply& reply, std::int32_t result, std::uint32_t thread, const std::string& text);
    void Effects(const RecordedCall& call, const Reply& reply, std::int64_t nowUs,
                 const RecordedCall* recorded);
    std::uint32_t FreeChannelId(std::uint32_t wanted) const;
    static bool Passes(const AppChannel& channel, const RecordedMessage& message);

    ByteSource& source_;
    const Recording& recording_;
    bool asRecorded_;
    std::unordered_map<std::uint64_t, std::uint32_t> uses_;
    std::map<std::uint32_t, AppChannel> channels_;
    std::map<std::uint32_t, std::uint32_t> connects_; // per protocol, unrecorded connects so far
    std::vector<std::uint32_t> devices_;
    std::vector<std::uint32_t> periodic_;
    LastErrors lastErrors_;
};
