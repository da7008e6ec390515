#include "probe/render/TraceFiles.h"

#include "platform/WidePath.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t FlushAtBytes = 1 << 20;

TraceClock ClockOf(const SegmentHeader& header) {
    return {header.ticksPerSecond, header.startTicks, header.startFileTime};
}

} // namespace

bool PlainFile(const FileHandle& file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks <= 1 &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

bool WriteAll(HANDLE file, std::string& buffer, std::uint64_t& size) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        DWORD written = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1 << 20));
        if (!WriteFile(file, buffer.data() + done, chunk, &written, nullptr) || written == 0)
            break;
        done += written;
    }
    size += done;
    buffer.erase(0, done);
    return buffer.empty();
}

bool WritableAsTrace(const std::string& path) {
    const FileHandle file(CreateFileW(
        WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file ? PlainFile(file) : GetLastError() == ERROR_FILE_NOT_FOUND;
}

TraceOutput::TraceOutput(const std::string& basePath, const SegmentHeader& generation)
    : text_(OpenAt(basePath + ".txt", generation.resumeTextSize)),
      pcap_(OpenAt(basePath + ".pcapng", generation.resumePcapSize)),
      textSize_(generation.resumeTextSize), pcapSize_(generation.resumePcapSize),
      rendering_(ClockOf(generation), pcapSize_ == 0, generation.resumeInterfaces,
                 basePath.substr(basePath.find_last_of('\\') + 1) + ".txt") {}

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
    rendering_.Render(record);
    return rendering_.TextBuffer().size() + rendering_.PcapBuffer().size() < FlushAtBytes ||
           Flush();
}

// The file ends at textSize_ again, where the next lines go.
bool TraceOutput::TakeBackSummary() {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(textSize_);
    summaryShown_ =
        !(SetFilePointerEx(text_.get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(text_.get()));
    return !summaryShown_;
}

bool TraceOutput::Flush() {
    if (summaryShown_ && !rendering_.TextBuffer().empty() && !TakeBackSummary())
        return false;
    const bool text = WriteAll(text_.get(), rendering_.TextBuffer(), textSize_);
    return WriteAll(pcap_.get(), rendering_.PcapBuffer(), pcapSize_) && text;
}

bool TraceOutput::Complete(std::int64_t ticks, const std::string& lastLine) {
    rendering_.Complete(ticks, lastLine);
    std::string summary;
    summary.swap(rendering_.SummaryBuffer());
    if (!Flush())
        return false;
    if (summary.empty())
        return true;
    if (summaryShown_ && !TakeBackSummary())
        return false;
    std::uint64_t past = textSize_;
    summaryShown_ = true;
    return WriteAll(text_.get(), summary, past);
}
