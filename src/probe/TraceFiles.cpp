#include "probe/TraceFiles.h"

#include "probe/core/Pcapng.h"
#include "probe/WidePath.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t FlushAtBytes = 1 << 20;

TraceClock ClockOf(const SegmentHeader& header) {
    return {header.ticksPerSecond, header.startTicks, header.startFileTime};
}

bool WriteAll(const FileHandle& file, std::string& buffer, std::uint64_t& size) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        DWORD written = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1 << 20));
        if (!WriteFile(file.get(), buffer.data() + done, chunk, &written, nullptr) || written == 0)
            break;
        done += written;
    }
    size += done;
    buffer.erase(0, done);
    return buffer.empty();
}

bool PlainFile(const FileHandle& file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks <= 1 &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

} // namespace

bool WritableAsTrace(const std::string& path) {
    const FileHandle file(CreateFileW(
        WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file ? PlainFile(file) : GetLastError() == ERROR_FILE_NOT_FOUND;
}

TraceOutput::TraceOutput(const std::string& basePath, const SegmentHeader& generation)
    : clock_(ClockOf(generation)), text_(OpenAt(basePath + ".txt", generation.resumeTextSize)),
      pcap_(OpenAt(basePath + ".pcapng", generation.resumePcapSize)),
      textSize_(generation.resumeTextSize), pcapSize_(generation.resumePcapSize),
      textRenderer_(textBuffer_, clock_),
      pcapRenderer_(pcapBuffer_, clock_, generation.resumeInterfaces) {
    if (pcapSize_ == 0)
        pcapBuffer_ = PcapngSectionHeader("BUSPEEK_PROBE");
}

FileHandle TraceOutput::OpenAt(const std::string& path, std::uint64_t size) {
    // Others may read while the trace grows.
    FileHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (file && (!PlainFile(file) || !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) ||
                 !SetEndOfFile(file.get())))
        file.reset();
    return file;
}

bool TraceOutput::Render(const RecordHeader& record) {
    textRenderer_.Render(record);
    pcapRenderer_.Render(record);
    return textBuffer_.size() + pcapBuffer_.size() < FlushAtBytes || Flush();
}

void TraceOutput::Resume(const RecordHeader& carry) {
    ForEachItem(carry, [this](const ItemHeader& item, const unsigned char* payload) {
        if (item.type == static_cast<std::uint16_t>(ItemType::Run) &&
            item.length == sizeof(CarriedRun)) {
            CarriedRun run;
            std::memcpy(&run, payload, sizeof run);
            textRenderer_.Resume(run);
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Channel) &&
                   IsCarriedChannelLength(item.length)) {
            // The earlier layout ends before the anchor, which stays unset.
            CarriedChannel channel = {};
            std::memcpy(&channel, payload, item.length);
            pcapRenderer_.Resume(channel);
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Held) &&
                   item.length >= sizeof(RecordHeader)) {
            // Copied, for its alignment; a record whose size is not the
            // item's is no record.
            const std::string held(reinterpret_cast<const char*>(payload), item.length);
            const auto* record = reinterpret_cast<const RecordHeader*>(held.data());
            if (record->size == item.length)
                textRenderer_.ResumeFault(*record);
        }
    });
}

std::string TraceOutput::CarryRecord() const {
    const std::vector<CarriedRun> runs = textRenderer_.OpenRuns();
    const std::vector<CarriedChannel> channels = pcapRenderer_.OpenChannels();
    const std::uint32_t fixed =
        static_cast<std::uint32_t>(sizeof(RecordHeader) + runs.size() * (8 + sizeof(CarriedRun)) +
                                   channels.size() * (8 + Padded(sizeof(CarriedChannel))));
    const std::vector<std::string> held =
        textRenderer_.PendingFaults(fixed < CarrySlotSize ? CarrySlotSize - fixed : 0);
    if (runs.empty() && channels.empty() && held.empty())
        return {};
    RecordHeader header = {};
    header.committed = CommittedMark;
    header.kind = TraceCarryKind;
    header.itemCount = static_cast<std::uint16_t>(runs.size() + channels.size() + held.size());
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
    for (const std::string& record : held)
        append(ItemType::Held, record.data(), static_cast<std::uint32_t>(record.size()));
    header.size = static_cast<std::uint32_t>(record.size());
    std::memcpy(record.data(), &header, sizeof header);
    return record;
}

bool TraceOutput::Flush() {
    const bool text = WriteAll(text_, textBuffer_, textSize_);
    return WriteAll(pcap_, pcapBuffer_, pcapSize_) && text;
}

bool TraceOutput::Complete(std::int64_t ticks, const std::string& lastLine) {
    textRenderer_.EndRuns();
    if (!lastLine.empty())
        Note(ticks, lastLine);
    return Flush();
}
