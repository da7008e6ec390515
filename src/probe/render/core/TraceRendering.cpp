#include "probe/render/core/TraceRendering.h"

#include "probe/render/core/Pcapng.h"

#include <cstring>

TraceRendering::TraceRendering(const TraceClock& clock, bool newCapture, std::uint32_t interfaces,
                               const std::string& logName)
    : clock_(clock), text_(textBuffer_, clock_), pcap_(pcapBuffer_, clock_, interfaces),
      summary_(clock_) {
    if (newCapture)
        pcap_.StartSection(logName);
}

void TraceRendering::Render(const RecordHeader& record) {
    text_.Render(record);
    pcap_.Render(record);
    summary_.Render(record);
}

void TraceRendering::Complete(std::int64_t ticks, const std::string& lastLine) {
    pcap_.EndSection();
    text_.EndRuns();
    if (!lastLine.empty())
        Note(ticks, lastLine);
    summaryBuffer_ = summary_.Text();
}

void TraceRendering::Resume(const RecordHeader& carry) {
    ForEachItem(carry, [this](const ItemHeader& item, const unsigned char* payload) {
        if (item.type == static_cast<std::uint16_t>(ItemType::Run) &&
            item.length == sizeof(CarriedRun)) {
            CarriedRun run;
            std::memcpy(&run, payload, sizeof run);
            text_.Resume(run);
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Channel) &&
                   IsCarriedChannelLength(item.length)) {
            // The earlier layout ends before the anchor, which stays unset.
            CarriedChannel channel = {};
            std::memcpy(&channel, payload, item.length);
            pcap_.Resume(channel);
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Held) &&
                   item.length >= sizeof(RecordHeader)) {
            // Copied, for its alignment; a record whose size is not the
            // item's is no record.
            const std::string held(reinterpret_cast<const char*>(payload), item.length);
            const auto* record = reinterpret_cast<const RecordHeader*>(held.data());
            if (record->size == item.length)
                text_.ResumeFault(*record);
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Summary) &&
                   item.length == sizeof(CarriedSummary)) {
            CarriedSummary summary;
            std::memcpy(&summary, payload, sizeof summary);
            summary_.Resume(summary);
        }
    });
}

std::string TraceRendering::CarryRecord() const {
    const std::vector<CarriedRun> runs = text_.OpenRuns();
    const std::vector<CarriedChannel> channels = pcap_.OpenChannels();
    // Counted while a channel is open: a generation starts while devices are.
    const bool summary = summary_.ChannelOpen();
    const std::uint32_t fixed = static_cast<std::uint32_t>(
        sizeof(RecordHeader) + runs.size() * (8 + sizeof(CarriedRun)) +
        channels.size() * (8 + Padded(sizeof(CarriedChannel))) + (8 + sizeof(CarriedSummary)));
    const std::vector<std::string> held =
        text_.PendingFaults(fixed < CarrySlotSize ? CarrySlotSize - fixed : 0);
    if (runs.empty() && channels.empty() && held.empty() && !summary)
        return {};
    RecordHeader header = {};
    header.committed = CommittedMark;
    header.kind = TraceCarryKind;
    header.itemCount = static_cast<std::uint16_t>(runs.size() + channels.size() + held.size() + 1);
    std::string record(sizeof header, '\0');
    const auto append = [&record](ItemType type, const void* data, std::uint32_t length) {
        const ItemHeader item = {static_cast<std::uint16_t>(type), 0, length};
        record.append(reinterpret_cast<const char*>(&item), sizeof item);
        record.append(static_cast<const char*>(data), length);
        record.resize(Padded(static_cast<std::uint32_t>(record.size())), '\0');
    };
    for (const CarriedRun& run : runs)
        append(ItemType::Run, &run, sizeof run);
    for (const CarriedChannel& channel : channels)
        append(ItemType::Channel, &channel, sizeof channel);
    append(ItemType::Summary, &summary_.Carried(), sizeof(CarriedSummary));
    for (const std::string& record : held)
        append(ItemType::Held, record.data(), static_cast<std::uint32_t>(record.size()));
    header.size = static_cast<std::uint32_t>(record.size());
    std::memcpy(record.data(), &header, sizeof header);
    return record;
}
