// Renders hand-built journal records through the trace's own files, so that
// the host's tshark can say when each packet lies: a received message by the
// adapter's timestamp, anchored so that none lies after the read returned; a
// sent one when its write returned. The journal starts a new generation
// where a step says so, carrying the channels' anchors.
// Writes BASE.pcapng, BASE.txt and BASE-expected.txt: a line per packet as
// tshark gives "can.id|frame.packet_flags_direction|frame.time_epoch".
// Usage: adapter_times_sample BASE
#include "probe/render/TraceFiles.h"
#include "probe/journal/core/TraceRecord.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t Start = 1767225600000000ULL; // 2026-01-01 00:00:00 UTC, in microseconds
// The same instant as a Windows file time, which counts 100 ns units from 1601: microseconds times
// 10, plus the distance from 1601 to 1970 in those units.
constexpr std::uint64_t StartFileTime = Start * 10 + 116444736000000000ULL;
constexpr unsigned long Device = 1;
// Timestamps are 32-bit microseconds, so they start over after about 71.6 minutes. The steps add
// multiples of this in 64 bits, where 3 * Wrap fits.
constexpr std::int64_t Wrap = std::int64_t{1} << 32; // the adapter's clock, in microseconds

enum class Before { Nothing, Connect, NewGeneration };
enum class Call { Read, Write };

struct Message {
    std::uint32_t canId;
    std::uint32_t timestamp; // the adapter's
    // Worked out by hand rather than taken from the renderer, so the comparison stays independent
    // of the code under test.
    std::int64_t expectedUs; // in the pcapng, since the trace's start
};

struct Step {
    const char* what;
    Before before;
    Call call;
    unsigned long channel;
    std::int64_t returnedUs; // since the trace's start
    std::vector<Message> messages;
};

// The expected times follow from each channel's anchor, trace time minus
// adapter time: channel 1's is 1 s - 5 s, then 3 s - 7.3 s; channel 2's is
// 10 s - (2^32 us + 200 us), its second message having wrapped.
const std::vector<Step>& Steps() {
    // The order matters: a step relies on the anchors left by the steps before it, and return
    // times only grow. In the fourth step the old anchor of -4 s would put 7300000 at 3.3 s, past
    // the return at 3 s, so the anchor drops to -4.3 s and 7100000 lands at 2.8 s. On channel 2,
    // 200 after the wrap is 496 us later than 4294967000, hence 10000000 - 496 = 9999504.
    static const std::vector<Step> steps = {
        {"the first read anchors its latest message on the return",
         Before::Connect,
         Call::Read,
         1,
         1000000,
         {{0x101, 5000000, 1000000}}},
        {"a batch keeps the adapter's spacing, before the return",
         Before::Nothing,
         Call::Read,
         1,
         2000000,
         {{0x102, 5600000, 1600000}, {0x103, 5700000, 1700000}, {0x104, 5900000, 1900000}}},
        {"a write shows when it returned",
         Before::Nothing,
         Call::Write,
         1,
         2100000,
         {{0x105, 0, 2100000}}},
        {"messages that would lie after the return lower the anchor for the whole batch",
         Before::Nothing,
         Call::Read,
         1,
         3000000,
         {{0x106, 7100000, 2800000}, {0x107, 7300000, 3000000}}},
        {"the lowered anchor holds for the next read",
         Before::Nothing,
         Call::Read,
         1,
         4000000,
         {{0x108, 8000000, 3700000}}},
        {"the adapter's clock wraps within a batch",
         Before::Connect,
         Call::Read,
         2,
         10000000,
         {{0x201, 4294967000u, 9999504}, {0x202, 200, 10000000}}},
        {"a new generation carries the anchor, and the clock wrapped since the last read",
         Before::NewGeneration,
         Call::Read,
         2,
         12000000,
         {{0x203, 1500200, 11500000}}},
        {"each channel's anchor is carried",
         Before::Nothing,
         Call::Read,
         1,
         13000000,
         {{0x109, 16000000, 11700000}}},
        {"hours later, the clock having wrapped three times",
         Before::Nothing,
         Call::Read,
         2,
         12000000 + 3 * Wrap,
         {{0x204, 1000200, 11000000 + 3 * Wrap}}},
        {"a channel connected again anchors afresh",
         Before::Connect,
         Call::Read,
         1,
         12900000000,
         {{0x10A, 100, 12899999800}, {0x10B, 300, 12900000000}}},
    };
    return steps;
}

// A record in 8-byte words, as the journal aligns it.
class RecordBytes {
public:
    // Start and end ticks are equal, so the call takes no time. The size and item count stay zero
    // here, because they are known only once the items are in; Record() fills them in.
    RecordBytes(J2534Function function, std::int64_t endTicks, std::uint32_t present) {
        RecordHeader header = {};
        header.committed = CommittedMark;
        header.kind = static_cast<std::uint16_t>(function);
        header.endTicks = endTicks;
        header.startTicks = endTicks;
        header.result = STATUS_NOERROR;
        header.present = present;
        bytes_.assign(reinterpret_cast<const char*>(&header), sizeof header);
    }
    // Writes straight into the header at the front of the bytes, so it may be called before or
    // after Can(). The index must lie within the header's args; it is not checked.
    RecordBytes& Arg(int at, std::uint32_t value) {
        std::memcpy(&bytes_[offsetof(RecordHeader, args) + at * sizeof(std::uint32_t)], &value,
                    sizeof value);
        return *this;
    }
    // The identifier goes first in the data, high byte first, as J2534 lays out a CAN message:
    // 0x101 becomes 00 00 01 01, then two payload bytes, 6 in all.
    RecordBytes& Can(ItemRole role, std::uint32_t id, std::uint32_t timestamp) {
        const unsigned char data[] = {static_cast<unsigned char>(id >> 24),
                                      static_cast<unsigned char>(id >> 16),
                                      static_cast<unsigned char>(id >> 8),
                                      static_cast<unsigned char>(id),
                                      0x01,
                                      0x02};
        const MessageFields fields = {CAN, 0, 0, timestamp, sizeof data, sizeof data};
        const ItemHeader item = {static_cast<std::uint16_t>(ItemType::Message),
                                 static_cast<std::uint16_t>(role), sizeof fields + sizeof data};
        bytes_.append(reinterpret_cast<const char*>(&item), sizeof item);
        bytes_.append(reinterpret_cast<const char*>(&fields), sizeof fields);
        bytes_.append(reinterpret_cast<const char*>(data), sizeof data);
        // The item's length leaves this padding out, while the record's size takes it in. Without
        // it the next item of a batch would not start where the padded layout puts it.
        bytes_.resize(Padded(static_cast<std::uint32_t>(bytes_.size())), '\0');
        ++items_;
        return *this;
    }
    // Finishes the header, then copies the bytes into 8-byte words, since a string's buffer need
    // not be aligned for a RecordHeader. The reference points into this object: it holds until the
    // next call or the object's end.
    const RecordHeader& Record() {
        const auto size = static_cast<std::uint32_t>(bytes_.size());
        std::memcpy(&bytes_[offsetof(RecordHeader, size)], &size, sizeof size);
        std::memcpy(&bytes_[offsetof(RecordHeader, itemCount)], &items_, sizeof items_);
        words_.assign((bytes_.size() + 7) / 8, 0);
        std::memcpy(words_.data(), bytes_.data(), bytes_.size());
        return *reinterpret_cast<const RecordHeader*>(words_.data());
    }

private:
    std::string bytes_;
    std::uint16_t items_ = 0;
    std::vector<std::uint64_t> words_;
};

// The trace's files, resumed by each new generation as the journal would.
class Trace {
public:
    explicit Trace(const std::string& base) : base_(base) {
        // Lets a step's returnedUs serve as the record's tick count without conversion.
        generation_.ticksPerSecond = 1000000; // a tick is a microsecond
        generation_.startFileTime = StartFileTime;
        output_ = std::make_unique<TraceOutput>(base_, generation_);
    }
    bool Render(RecordBytes& record) { return output_->Render(record.Record()); }
    // Takes the carry from the old output and flushes it before reading the sizes and interface
    // count at which the next one resumes. The new output is built before the assignment destroys
    // the old one, so the old one's data must be written out by then.
    bool NewGeneration() {
        const std::string carry = output_->CarryRecord();
        if (!output_->Flush())
            return false;
        generation_.resumeTextSize = output_->TextSize();
        generation_.resumePcapSize = output_->PcapSize();
        generation_.resumeInterfaces = output_->Interfaces();
        output_ = std::make_unique<TraceOutput>(base_, generation_);
        // The carry is copied into aligned words for the cast, and these live only until Resume()
        // returns. An empty carry leaves nothing to resume.
        if (!carry.empty()) {
            std::vector<std::uint64_t> words((carry.size() + 7) / 8);
            std::memcpy(words.data(), carry.data(), carry.size());
            output_->Resume(*reinterpret_cast<const RecordHeader*>(words.data()));
        }
        return static_cast<bool>(*output_);
    }
    bool Complete() { return output_->Complete(); }

private:
    std::string base_;
    SegmentHeader generation_ = {};
    std::unique_ptr<TraceOutput> output_;
};

// Disconnects first, even if the channel was never open, with both records at the time of the
// step's own call. The last step needs a fresh anchor: with the old -4.3 s and three wraps,
// timestamp 300 would come out at 12880602188 instead of 12900000000.
bool Connect(Trace& trace, const Step& step) {
    RecordBytes disconnect(J2534Function::PassThruDisconnect, step.returnedUs, 0x1);
    RecordBytes connect(J2534Function::PassThruConnect, step.returnedUs, 0x1F);
    // Argument 2, the connect flags, is not set and stays zero, though the mask 0x1F covers it.
    connect.Arg(0, Device).Arg(1, CAN).Arg(3, 500000).Arg(4, step.channel);
    return trace.Render(disconnect.Arg(0, step.channel)) && trace.Render(connect);
}

bool Messages(Trace& trace, const Step& step) {
    const bool read = step.call == Call::Read;
    RecordBytes record(read ? J2534Function::PassThruReadMsgs : J2534Function::PassThruWriteMsgs,
                       step.returnedUs, 0xF);
    const auto count = static_cast<std::uint32_t>(step.messages.size());
    // Arguments 1 and 3 both give the number of messages; argument 2 stays zero.
    record.Arg(0, step.channel).Arg(1, count).Arg(3, count);
    for (const Message& message : step.messages)
        record.Can(read ? ItemRole::Received : ItemRole::Sent, message.canId, message.timestamp);
    return trace.Render(record);
}

// The connect or new generation comes before the call, so the step's messages already meet its
// effect on the anchors. A failure ends the step at once.
bool Take(Trace& trace, const Step& step) {
    if (step.before == Before::Connect && !Connect(trace, step))
        return false;
    if (step.before == Before::NewGeneration && !trace.NewGeneration())
        return false;
    return Messages(trace, step);
}

// tshark's fields for each packet the steps give.
std::string Expected() {
    std::string lines;
    for (const Step& step : Steps())
        for (const Message& message : step.messages) {
            const std::uint64_t at = Start + static_cast<std::uint64_t>(message.expectedUs);
            char line[80];
            // Message 0x103 gives "259|0x00000001|1767225601.700000000": the identifier in
            // decimal, 1 for received or 2 for sent, then seconds. The microseconds are padded to
            // six digits, and the closing zeros fill up tshark's nanoseconds.
            std::snprintf(line, sizeof line, "%" PRIu32 "|0x%08X|%" PRIu64 ".%06" PRIu64 "000\n",
                          message.canId, step.call == Call::Read ? 1u : 2u, at / 1000000,
                          at % 1000000);
            lines += line;
        }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: adapter_times_sample BASE\n");
        return 2;
    }
    const std::string base = argv[1];
    {
        // The inner block ends the trace, and with it the output, before the expected lines are
        // written.
        Trace trace(base);
        for (const Step& step : Steps())
            if (!Take(trace, step)) {
                std::fprintf(stderr, "cannot write the trace at: %s\n", step.what);
                return 1;
            }
        if (!trace.Complete()) {
            std::fprintf(stderr, "cannot complete the trace\n");
            return 1;
        }
    }
    // Binary mode keeps Windows from turning each newline into CR LF.
    std::ofstream expected(base + "-expected.txt", std::ios::binary | std::ios::trunc);
    expected << Expected();
    // Closing before the check lets a failure to write out buffered data show in the stream's
    // state.
    expected.close();
    if (!expected) {
        std::fprintf(stderr, "cannot write %s-expected.txt\n", base.c_str());
        return 1;
    }
    return 0;
}
