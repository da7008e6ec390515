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

namespace {

// Held notes are a line or two each.
constexpr std::uint32_t MaxHeldNote = 4096;
constexpr std::size_t MaxHeldNotes = 16;

bool IsReturn(const RecordHeader& record) {
    return record.kind < static_cast<std::uint16_t>(J2534Function::Count) ||
           IsUnwoundKind(record.kind);
}

const RecordHeader& HeldRecord(const std::string& bytes) {
    return *reinterpret_cast<const RecordHeader*>(bytes.data());
}

} // namespace

void TraceRendering::Render(const RecordHeader& record) {
    if (record.kind == TraceNoteKind && (record.present & NoteInCallBit) && Hold(record))
        return;
    RenderNow(record);
    if (IsReturn(record))
        ReleaseNotes(record.threadId);
}

void TraceRendering::RenderNow(const RecordHeader& record) {
    text_.Render(record);
    pcap_.Render(record);
    summary_.Render(record);
}

bool TraceRendering::Hold(const RecordHeader& note) {
    std::vector<std::string>& held = heldNotes_[note.threadId];
    if (note.size > MaxHeldNote || held.size() >= MaxHeldNotes)
        return false;
    held.emplace_back(reinterpret_cast<const char*>(&note), note.size);
    return true;
}

void TraceRendering::ReleaseNotes(std::uint32_t threadId) {
    const auto found = heldNotes_.find(threadId);
    if (found == heldNotes_.end())
        return;
    const std::vector<std::string> held = std::move(found->second);
    heldNotes_.erase(found);
    for (const std::string& note : held)
        RenderNow(HeldRecord(note));
}

void TraceRendering::ReleaseAllNotes() {
    while (!heldNotes_.empty())
        ReleaseNotes(heldNotes_.begin()->first);
}

// The calls never returned: what was said in them follows what the log says of them.
void TraceRendering::EndCallsInFlight() {
    text_.EndCallsInFlight();
    ReleaseAllNotes();
}

// Nothing is left unsaid, even a note whose call the files end before.
void TraceRendering::Complete(std::int64_t ticks, const std::string& lastLine) {
    ReleaseAllNotes();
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
            if (record->size != item.length)
                return;
            if (record->kind != TraceNoteKind || !Hold(*record))
                text_.ResumeFault(*record);
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Summary) &&
                   item.length == sizeof(CarriedSummary)) {
            CarriedSummary summary;
            std::memcpy(&summary, payload, sizeof summary);
            summary_.Resume(summary);
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Adapter) &&
                   item.length <= MaxCarriedAdapterText) {
            const std::string text(reinterpret_cast<const char*>(payload), item.length);
            const bool name = item.role == static_cast<std::uint16_t>(ItemRole::Name);
            pcap_.ResumeAdapter(name ? text : std::string(), name ? std::string() : text);
        }
    });
}

std::string TraceRendering::CarryRecord() const {
    const std::vector<CarriedRun> runs = text_.OpenRuns();
    const std::vector<CarriedChannel> channels = pcap_.OpenChannels();
    // Whatever was counted goes on, also after every device was closed once.
    const bool summary = summary_.Carried().calls != 0;
    const std::vector<std::pair<ItemRole, std::string>> adapter = {
        {ItemRole::Name, pcap_.AdapterName().substr(0, MaxCarriedAdapterText)},
        {ItemRole::Firmware, pcap_.AdapterVersions().substr(0, MaxCarriedAdapterText)}};
    std::uint32_t adapterBytes = 0;
    for (const auto& [role, text] : adapter)
        adapterBytes += text.empty() ? 0 : 8 + Padded(static_cast<std::uint32_t>(text.size()));
    const std::uint32_t fixed =
        static_cast<std::uint32_t>(sizeof(RecordHeader) + runs.size() * (8 + sizeof(CarriedRun)) +
                                   channels.size() * (8 + Padded(sizeof(CarriedChannel))) +
                                   (8 + sizeof(CarriedSummary)) + adapterBytes);
    std::vector<std::string> held =
        text_.PendingFaults(fixed < CarrySlotSize ? CarrySlotSize - fixed : 0);
    std::uint32_t used = fixed;
    for (const std::string& fault : held)
        used += static_cast<std::uint32_t>(sizeof(ItemHeader) + fault.size());
    for (const auto& [thread, notes] : heldNotes_)
        for (const std::string& note : notes)
            if (used + sizeof(ItemHeader) + note.size() <= CarrySlotSize) {
                used += static_cast<std::uint32_t>(sizeof(ItemHeader) + note.size());
                held.push_back(note);
            }
    if (runs.empty() && channels.empty() && held.empty() && !summary)
        return {};
    RecordHeader header = {};
    header.committed = CommittedMark;
    header.kind = TraceCarryKind;
    std::string record(sizeof header, '\0');
    const auto append = [&record, &header](ItemType type, const void* data, std::uint32_t length,
                                           ItemRole role = ItemRole{}) {
        ++header.itemCount;
        const ItemHeader item = {static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(role),
                                 length};
        record.append(reinterpret_cast<const char*>(&item), sizeof item);
        record.append(static_cast<const char*>(data), length);
        record.resize(Padded(static_cast<std::uint32_t>(record.size())), '\0');
    };
    for (const CarriedRun& run : runs)
        append(ItemType::Run, &run, sizeof run);
    for (const CarriedChannel& channel : channels)
        append(ItemType::Channel, &channel, sizeof channel);
    append(ItemType::Summary, &summary_.Carried(), sizeof(CarriedSummary));
    for (const auto& [role, text] : adapter)
        if (!text.empty())
            append(ItemType::Adapter, text.data(), static_cast<std::uint32_t>(text.size()), role);
    for (const std::string& record : held)
        append(ItemType::Held, record.data(), static_cast<std::uint32_t>(record.size()));
    header.size = static_cast<std::uint32_t>(record.size());
    std::memcpy(record.data(), &header, sizeof header);
    return record;
}
