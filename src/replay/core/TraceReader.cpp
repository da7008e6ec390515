#include "replay/core/TraceReader.h"

#include <algorithm>

namespace {

constexpr std::size_t MaxLine = 65536;
// What one call may hold of messages and bytes; more is damage.
constexpr std::size_t MaxBlockBytes = 1 << 20;
constexpr std::size_t MaxBlockMessages = 4096;
constexpr std::size_t ReadChunk = 65536;

} // namespace

TraceReader::TraceReader(ByteSource& source, std::uint64_t from)
    : source_(source), position_(from), bufferAt_(from), inHeader_(from == 0) {}

// The next line without its end, or false at the file's end. A line longer
// than any the log writes is damage, skipped whole.
bool TraceReader::ReadLine(std::string& line) {
    if (position_ >= limit_)
        return false;
    if (hasPeeked_) {
        hasPeeked_ = false;
        line.swap(peeked_);
        position_ = peekedEnd_;
        return true;
    }
    for (bool tooLong = false;;) {
        const std::size_t start = static_cast<std::size_t>(position_ - bufferAt_);
        const std::size_t newline = buffer_.find('\n', start);
        if (newline != std::string::npos || ended_) {
            const std::size_t stop = newline == std::string::npos ? buffer_.size() : newline;
            if (stop == start && newline == std::string::npos)
                return false;
            position_ = bufferAt_ + stop + (newline == std::string::npos ? 0 : 1);
            // Counted where it starts no call, as any other damaged line.
            if (tooLong || stop - start > MaxLine) {
                line = "\x01";
                return true;
            }
            line.assign(buffer_, start, stop - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        // Keep the unread part only; a line past MaxLine is dropped as it goes.
        if (buffer_.size() - start > MaxLine) {
            tooLong = true;
            bufferAt_ += buffer_.size();
            position_ = bufferAt_;
            buffer_.clear();
            if (position_ >= limit_)
                return false;
        } else {
            buffer_.erase(0, start);
            bufferAt_ = position_;
        }
        const std::size_t had = buffer_.size();
        buffer_.resize(had + ReadChunk);
        const std::size_t got = source_.ReadAt(bufferAt_ + had, buffer_.data() + had, ReadChunk);
        buffer_.resize(had + got);
        ended_ = got == 0;
    }
}

bool TraceReader::PeekLine(std::string& line) {
    if (!hasPeeked_) {
        const std::uint64_t before = position_;
        if (!ReadLine(peeked_))
            return false;
        peekedEnd_ = position_;
        position_ = before;
        hasPeeked_ = true;
    }
    line = peeked_;
    return true;
}

bool TraceReader::Next(RecordedCall& call) {
    std::string line;
    while (true) {
        const std::uint64_t at = position_;
        if (!ReadLine(line))
            return false;
        if (inHeader_) {
            if (!sawHeader_ && at == 0) {
                sawHeader_ = IsTraceLog(line);
                if (!sawHeader_)
                    return false;
            }
            if (IsColumnLine(line)) {
                inHeader_ = false;
                continue;
            }
            RecordedCall first;
            if (!ParseCallLine(line, first)) {
                if (header_.size() < 16)
                    header_.push_back(line.substr(0, 512));
                continue;
            }
            // A call before the column line: that line was damaged, not the calls after it.
            inHeader_ = false;
            ++damaged_;
        }
        if (line == "Summary")
            return false;
        call = RecordedCall();
        call.offset = at;
        if (Block(line, call)) {
            call.end = position_;
            return true;
        }
    }
}

// The call's line and what follows it; false (counted as damage when it
// is) for a line that starts no call.
bool TraceReader::Block(const std::string& first, RecordedCall& call) {
    RecordedCall parsed;
    if (KindUnderCall(first) != UnderCall::None || !ParseCallLine(first, parsed)) {
        if (!IsNoteLine(first))
            ++damaged_;
        return false;
    }
    parsed.offset = call.offset;
    call = std::move(parsed);
    bool sound = true;
    std::size_t bytes = 0;
    std::vector<std::uint8_t>* last = nullptr;
    for (std::string line; PeekLine(line);) {
        const UnderCall kind = KindUnderCall(line);
        if (kind == UnderCall::None)
            break;
        ReadLine(line);
        bytes += line.size();
        sound = sound && bytes < MaxBlockBytes;
        if (kind == UnderCall::Message) {
            RecordedMessage message;
            sound =
                sound && call.messages.size() < MaxBlockMessages && ParseMessageLine(line, message);
            if (sound) {
                call.messages.push_back(std::move(message));
                last = &call.messages.back().bytes;
            }
            continue;
        }
        if (kind != UnderCall::Continuation)
            last = kind == UnderCall::InBytes ? &call.inBytes : &call.outBytes;
        sound = sound && last && ParseShownBytes(line, *last);
    }
    for (const RecordedMessage& message : call.messages)
        sound = sound &&
                message.bytes.size() == std::min<std::uint32_t>(message.dataSize, PassThruMaxData);
    if (!sound)
        ++damaged_;
    return sound;
}
