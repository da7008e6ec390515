#include "probe/render/core/TraceText.h"

#include "probe/render/core/Format.h"
#include "probe/render/core/CalendarTime.h"
#include "probe/render/core/CanAddress.h"
#include "probe/render/core/MessageName.h"
#include "adapter/core/FaultText.h"
#include "j2534/CallShapes.h"
#include "j2534/J2534Names.h"
#include "probe/render/core/Seconds.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Lines end as Windows editors expect them.
constexpr const char* Eol = "\r\n";

constexpr const char* Indent = "                           ";
// Long data goes on in lines of their own, under this indent and nothing else.
constexpr const char* ContinuationIndent = "                                ";
constexpr std::uint32_t WrapBytes = 32;
// Between a message's bytes and what they mean.
constexpr const char* NameSeparator = " | ";

// What is held of a call in flight: its entry, and the faults raised
// meanwhile (the process records no more than this many in all).
constexpr std::uint32_t MaxHeldEntry = 65536;
constexpr std::size_t MaxHeldFaults = 64;
constexpr std::uint32_t MaxFaultRecord = 1024;

std::string Volts(unsigned long millivolts) {
    return Format("%lu.%03lu V", millivolts / 1000, millivolts % 1000);
}

std::string Show(Shown shown, unsigned long value) {
    switch (shown) {
    case Shown::Protocol:
        return ProtocolName(value);
    case Shown::ConnectFlags:
        return ConnectFlagNames(value);
    case Shown::FilterType:
        return FilterTypeName(value);
    case Shown::Ioctl:
        return IoctlName(value);
    case Shown::Voltage:
        return value == SHORT_TO_GROUND ? "SHORT_TO_GROUND"
               : value == VOLTAGE_OFF   ? "VOLTAGE_OFF"
                                        : Volts(value);
    case Shown::Volts:
        return Volts(value);
    case Shown::Pointer:
        return value ? "(not NULL)" : "NULL";
    case Shown::Number:
        break;
    }
    return std::to_string(value);
}

constexpr char HexDigits[] = "0123456789ABCDEF";

// Appends the bytes as hex pairs separated by spaces.
void AppendHex(std::string& out, const unsigned char* data, std::size_t size) {
    // Three characters a byte: a size that can't be shown whole is not shown.
    if (size == 0 || size > (out.max_size() - out.size()) / 3)
        return;
    std::size_t at = out.size();
    out.resize(at + size * 3 - 1, ' ');
    for (std::size_t i = 0; i < size; ++i, at += 3) {
        out[at] = HexDigits[data[i] >> 4];
        out[at + 1] = HexDigits[data[i] & 15];
    }
}

// A line put together from short pieces on the stack and added to the text
// in one go: growing the text a few bytes at a time is most of what the
// busiest lines would cost. A piece that doesn't fit sends what is there
// first.
class Line {
public:
    explicit Line(std::string& out) : out_(out) {}
    ~Line() { Send(); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& operator+=(std::string_view piece) {
        if (piece.size() > sizeof text_ - size_) {
            Send();
            if (piece.size() > sizeof text_) {
                out_ += piece;
                return *this;
            }
        }
        for (const char c : piece)
            text_[size_++] = c;
        return *this;
    }
    Line& operator+=(char c) { return *this += std::string_view(&c, 1); }
    void Hex(const unsigned char* data, std::size_t size) {
        if (size == 0)
            return;
        if (size > (sizeof text_ - size_ + 1) / 3) {
            Send();
            return AppendHex(out_, data, size);
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (i != 0)
                text_[size_++] = ' ';
            text_[size_++] = HexDigits[data[i] >> 4];
            text_[size_++] = HexDigits[data[i] & 15];
        }
    }

private:
    void Send() {
        out_.append(text_, size_);
        size_ = 0;
    }

    std::string& out_;
    char text_[512];
    std::size_t size_ = 0;
};

// text right-aligned in width columns (at most 24).
template <typename Text> void AppendPadded(Text& out, std::string_view text, std::size_t width) {
    constexpr std::string_view Spaces = "                        ";
    if (text.size() < width)
        out += Spaces.substr(0, width - text.size());
    out += text;
}

// A number in decimal, right-aligned in width columns if given.
template <typename Text, typename Integer>
void AppendNumber(Text& out, Integer value, std::size_t width = 0) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    AppendPadded(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

// Seconds to the microsecond in 12 columns, as "%12.6f" shows them.
template <typename Text> void AppendSeconds(Text& out, double seconds) {
    char text[32];
    AppendPadded(out, SecondsText(seconds, text), 12);
}

// A number in upper-case hex, with at least minDigits digits (at most 8).
template <typename Text> void AppendHexNumber(Text& out, std::uint32_t value, int minDigits) {
    char text[8];
    char* const end = text + sizeof text;
    char* at = end;
    do {
        *--at = HexDigits[value & 15];
        value >>= 4;
    } while (value);
    while (end - at < minDigits)
        *--at = '0';
    out += std::string_view(at, static_cast<std::size_t>(end - at));
}

// A line's moment and thread, in their columns.
template <typename Text> void AppendPrefix(Text& out, double seconds, std::uint32_t threadId) {
    AppendSeconds(out, seconds);
    out += "  ";
    AppendNumber(out, threadId, 6);
    out += "  ";
}

// A call's result as " (0x0A)": at least two hex digits.
template <typename Text> void AppendResultCode(Text& out, std::int32_t result) {
    out += " (0x";
    AppendHexNumber(out, static_cast<std::uint32_t>(result), 2);
    out += ')';
}

std::string Text(const unsigned char* payload, std::uint32_t length) {
    return "\"" + std::string(reinterpret_cast<const char*>(payload), length) + "\"";
}

const char* RoleLabel(ItemRole role) {
    switch (role) {
    case ItemRole::Sent:
        return "TX";
    case ItemRole::Received:
        return "RX";
    case ItemRole::Mask:
        return "MASK";
    case ItemRole::Pattern:
        return "PATTERN";
    case ItemRole::FlowControl:
        return "FLOWCTL";
    case ItemRole::Firmware:
        return "FirmwareVersion=";
    case ItemRole::Dll:
        return "DllVersion=";
    case ItemRole::Api:
        return "ApiVersion=";
    case ItemRole::Input:
        return "in";
    case ItemRole::Output:
        return "out";
    default:
        return "";
    }
}

// " ID=7E0" (or " ID=18DAF110" for a 29-bit one) and, with extended
// addressing, " Addr=F1".
void AppendAddress(Line& out, const CanAddress& address) {
    out += " ID=";
    AppendHexNumber(out, address.id, address.extendedId ? 8 : 3);
    if (address.hasAddressByte) {
        out += " Addr=";
        AppendHexNumber(out, address.addressByte, 2);
    }
}

// Bytes as hex, WrapBytes to a line: the first line's share where the line
// already is, each further share on a line of its own under ContinuationIndent.
void AppendWrapped(Line& out, const unsigned char* data, std::uint32_t size) {
    for (std::uint32_t at = 0; at < size; at += WrapBytes) {
        if (at != 0) {
            out += Eol;
            out += ContinuationIndent;
        }
        out.Hex(data + at, std::min(WrapBytes, size - at));
    }
}

// One message under its call; the renderer's busiest line, so built in place.
void AppendMessageLine(std::string& text, const ItemHeader& item, const unsigned char* payload,
                       bool notSent) {
    MessageFields fields;
    if (item.length < sizeof fields)
        return;
    Line out(text);
    std::memcpy(&fields, payload, sizeof fields);
    const std::uint32_t kept = item.length - static_cast<std::uint32_t>(sizeof fields);
    const auto role = static_cast<ItemRole>(item.role);
    const bool received = role == ItemRole::Received;
    out += Indent;
    out += RoleLabel(role);
    if (notSent)
        out += " (not sent)";
    out += ' ';
    out += ProtocolName(fields.protocolId);
    out += received ? " RxStatus=" : " TxFlags=";
    out += received ? RxStatusNames(fields.rxStatus) : TxFlagNames(fields.txFlags);
    out += " Timestamp=";
    AppendNumber(out, fields.timestamp);
    out += " DataSize=";
    AppendNumber(out, fields.dataSize);
    out += " ExtraDataIndex=";
    AppendNumber(out, fields.extraDataIndex);
    if (fields.dataSize > kept)
        out += Format(" (more than %lu bytes: the first %u kept)", PassThruMaxData, kept);
    const unsigned char* data = payload + sizeof fields;
    CanAddress address = {};
    if (ReadCanAddress(fields, received, data, kept, address))
        AppendAddress(out, address);
    if (address.length == 0 || kept > address.length) {
        out += " Data=";
        AppendWrapped(out, data + address.length, kept - address.length);
    }
    if (address.length != 0) {
        const std::string name = MessageName(fields, received, data, kept, address);
        if (!name.empty()) {
            out += NameSeparator;
            out += name;
        }
    }
    out += Eol;
}

std::string ConfigText(const unsigned char* payload, std::uint32_t length) {
    std::string text;
    for (std::uint32_t at = 0; length - at >= sizeof(ConfigPair); at += sizeof(ConfigPair)) {
        std::uint32_t pair[2];
        std::memcpy(pair, payload + at, sizeof pair);
        text += " " + ConfigParameterName(pair[0]) + "=" + ConfigValueText(pair[0], pair[1]);
    }
    return text;
}

bool IsEmptyRead(const RecordHeader& record) {
    return record.kind == static_cast<std::uint16_t>(J2534Function::PassThruReadMsgs) &&
           record.result == ERR_BUFFER_EMPTY && record.itemCount == 0 &&
           (!(record.present & 8) || record.args[3] == 0);
}

const char* FunctionName(std::uint32_t function) {
    return function < static_cast<std::uint32_t>(J2534Function::Count)
               ? ShapeOf(static_cast<J2534Function>(function)).name
               : "an unknown function";
}

const RecordHeader& HeaderOf(const std::string& bytes) {
    return *reinterpret_cast<const RecordHeader*>(bytes.data());
}

// "access violation (0xC0000005) ...", or "(not recorded)".
std::string FaultDescription(const RecordHeader& record) {
    FaultFields fault = {};
    bool found = false;
    std::string module, caller;
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        const std::string text(reinterpret_cast<const char*>(payload), item.length);
        if (item.type == static_cast<std::uint16_t>(ItemType::Fault) &&
            item.length == sizeof fault) {
            std::memcpy(&fault, payload, sizeof fault);
            found = true;
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Text)) {
            (item.role == static_cast<std::uint16_t>(ItemRole::Caller) ? caller : module) = text;
        }
    });
    return found ? FaultText(fault, module, caller) : "(not recorded)";
}

std::string LocalAndUtc(std::uint64_t fileTime) {
    auto show = [fileTime](const CalendarTime& t) {
        return Format("%04u-%02u-%02u %02u:%02u:%02u.%06u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, static_cast<unsigned>(fileTime / 10 % 1000000));
    };
    const CalendarTime local = LocalCalendar(fileTime);
    const CalendarTime utc = UtcCalendar(fileTime);
    return show(local) + " local (" + UtcOffsetText(local, utc) + "), " + show(utc) + " UTC";
}

// A span as people say it: "850 us", "12.3 ms", "7.1 s".
std::string Span(double seconds) {
    if (seconds < 0.001)
        return Format("%.0f us", seconds * 1e6);
    if (seconds < 1)
        return Format("%.1f ms", seconds * 1e3);
    return Format("%.1f s", seconds);
}

} // namespace

// "Exception inside PassThruReadMsgs: access violation (0xC0000005) ...".
std::string FaultSentence(const RecordHeader& record) {
    return std::string("Exception inside ") + FunctionName(record.args[0]) + ": " +
           FaultDescription(record);
}

std::string HangText(const RecordHeader& hang, const TraceClock& clock) {
    const std::string timeout = (hang.present & 2) ? Format(", Timeout=%u ms", hang.args[1]) : "";
    return Format("Thread %u has been inside %s for ", hang.threadId, FunctionName(hang.args[0])) +
           Span(clock.Seconds(hang.endTicks) - clock.Seconds(hang.startTicks)) +
           Format(" (entered at %.6f s", clock.Seconds(hang.startTicks)) + timeout +
           "): the adapter has not returned.";
}

std::string TraceHeaderText(const RecordHeader& start, const TraceClock& clock) {
    const std::vector<std::string> fields = StartTexts(start);
    return "BUSPEEK_PROBE trace\r\n"
           "Library  " +
           fields[1] + "  " + fields[0] + "\r\nProcess  " + fields[2] + "  PID " +
           std::to_string(start.args[0]) + (fields[5].empty() ? "" : "\r\nSystem   " + fields[5]) +
           "\r\nAdapter  " + fields[3] + "  " + fields[4] + "\r\nStarted  " +
           LocalAndUtc(clock.startFileTime) +
           "\r\n\r\n     seconds  thread  call(arguments) -> result out-values "
           "[duration]\r\n";
}

void TraceText::Prefix(std::int64_t ticks, std::uint32_t threadId) {
    AppendPrefix(out_, clock_.Seconds(ticks), threadId);
}

void TraceText::Note(std::int64_t ticks, const std::string& text) {
    AppendSeconds(out_, clock_.Seconds(ticks));
    out_ += "  ------  ";
    out_ += text;
    out_ += Eol;
}

void TraceText::Render(const RecordHeader& record) {
    lastAlive_ = std::max(lastAlive_, record.endTicks);
    if (record.kind == TraceStartKind) {
        out_ += TraceHeaderText(record, clock_);
        return;
    }
    if (record.kind == TraceNoteKind) {
        ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
            Note(record.startTicks,
                 std::string(reinterpret_cast<const char*>(payload), item.length));
        });
        return;
    }
    if (IsEntryKind(record.kind))
        return Entered(record);
    if (record.kind == TraceFaultKind)
        return Faulted(record);
    if (record.kind == TraceHangKind)
        return Hanging(record);
    if (IsUnwoundKind(record.kind))
        return Unwound(record);
    if (record.kind >= static_cast<std::uint16_t>(J2534Function::Count))
        return;
    const Faults faults = Returned(record);
    if (IsEmptyRead(record) && faults.empty()) {
        auto run = runs_.find(record.args[0]);
        if (run != runs_.end() && run->second.first.threadId != record.threadId)
            EndRun(record.args[0]);
        run = runs_.try_emplace(record.args[0], EmptyReads{record, 0, 0}).first;
        run->second.lastEnd = record.endTicks;
        ++run->second.count;
        return;
    }
    EndRunsBefore(record, record.kind);
    Call(record);
    FaultLines(faults, ", handled inside the adapter");
}

// A run ends with any other call on its channel or by its thread.
void TraceText::EndRunsBefore(const RecordHeader& record, std::uint16_t function) {
    if (function == static_cast<std::uint16_t>(J2534Function::PassThruClose))
        EndRuns();
    if (NamesChannelFirst(static_cast<J2534Function>(function)))
        EndRun(record.args[0]);
    std::vector<unsigned long> ended;
    for (const auto& [channel, run] : runs_)
        if (run.first.threadId == record.threadId)
            ended.push_back(channel);
    for (unsigned long channel : ended)
        EndRun(channel);
}

// The last exception raised in the call is the one the application's
// handler took over after; any before it the adapter handled itself.
void TraceText::Unwound(const RecordHeader& record) {
    const auto function = static_cast<std::uint16_t>(record.kind - TraceUnwoundKind);
    Faults faults = Returned(record);
    EndRunsBefore(record, function);
    std::string outcome = "did not return: the application's handler took over";
    if (!faults.empty()) {
        outcome += " after " + FaultDescription(HeaderOf(faults.back()));
        faults.pop_back();
    }
    outcome +=
        " [" + std::to_string(clock_.Microseconds(record.startTicks, record.endTicks)) + " us]";
    CallLine(record, function, outcome, record.startTicks);
    FaultLines(faults, ", handled inside the adapter");
}

void TraceText::Entered(const RecordHeader& entry) {
    RecordBytesInto(inFlight_[entry.threadId], entry, MaxHeldEntry);
}

void TraceText::Faulted(const RecordHeader& fault) {
    Faults& faults = faults_[fault.threadId];
    if (faults.size() < MaxHeldFaults) {
        faults.push_back(RecordBytes(fault, MaxFaultRecord));
        return;
    }
    FaultLine(fault, "");
}

// Said from the record alone: the renderer writes it while the call is
// inside the adapter, and whoever completes the trace says it again.
void TraceText::Hanging(const RecordHeader& hang) {
    Note(hang.endTicks, HangText(hang, clock_));
}

// The call's return: the exceptions raised since the thread's last return
// were raised in it. Its entry, held when the process ended before the
// return was read, is over.
TraceText::Faults TraceText::Returned(const RecordHeader& record) {
    const auto entry = inFlight_.find(record.threadId);
    if (entry != inFlight_.end() && HeaderOf(entry->second).startTicks == record.startTicks)
        inFlight_.erase(entry);
    Faults faults;
    if (const auto found = faults_.find(record.threadId); found != faults_.end()) {
        faults.swap(found->second);
        faults_.erase(found);
    }
    return faults;
}

void TraceText::FaultLine(const RecordHeader& fault, const char* ending) {
    Prefix(fault.endTicks, fault.threadId);
    out_ += FaultSentence(fault) + ending + Eol;
}

void TraceText::FaultLines(const Faults& faults, const char* ending) {
    for (const std::string& bytes : faults)
        FaultLine(HeaderOf(bytes), ending);
}

void TraceText::EndCallsInFlight() {
    std::vector<const RecordHeader*> calls;
    for (const auto& [thread, entry] : inFlight_)
        calls.push_back(&HeaderOf(entry));
    std::sort(calls.begin(), calls.end(), [](const RecordHeader* a, const RecordHeader* b) {
        return a->startTicks < b->startTicks;
    });
    // Said when the process ended, after everything it did before.
    for (const RecordHeader* entry : calls) {
        const auto function = static_cast<std::uint16_t>(entry->kind - TraceEntryKind);
        const double entered = clock_.Seconds(entry->startTicks);
        CallLine(*entry, function, Format("did not return (entered at %.6f s)", entered),
                 lastAlive_);
        FaultLines(faults_[entry->threadId], "");
        faults_.erase(entry->threadId);
        Note(lastAlive_, Format("The process ended while thread %u was inside %s (entered at "
                                "%.6f s, still running ",
                                entry->threadId, FunctionName(function), entered) +
                             Span(clock_.Seconds(lastAlive_) - entered) + " later)");
    }
    // Raised in calls whose entries were not kept.
    for (const auto& [thread, faults] : faults_)
        FaultLines(faults, "");
    inFlight_.clear();
    faults_.clear();
}

std::vector<std::string> TraceText::PendingFaults(std::uint32_t budget) const {
    std::vector<std::string> records;
    for (const auto& [thread, faults] : faults_)
        for (const std::string& fault : faults) {
            if (fault.size() + sizeof(ItemHeader) > budget)
                return records;
            budget -= static_cast<std::uint32_t>(fault.size() + sizeof(ItemHeader));
            records.push_back(fault);
        }
    return records;
}

void TraceText::ResumeFault(const RecordHeader& fault) {
    lastAlive_ = std::max(lastAlive_, fault.endTicks);
    if (fault.kind == TraceFaultKind)
        Faulted(fault);
}

void TraceText::EndRun(unsigned long channel) {
    const auto run = runs_.find(channel);
    if (run == runs_.end())
        return;
    const EmptyReads reads = run->second;
    runs_.erase(run);
    Call(reads.first);
    if (reads.count > 1) {
        out_.resize(out_.size() - std::strlen(Eol));
        out_ += Format(" x%lu from %.6f to %.6f\r\n", reads.count,
                       clock_.Seconds(reads.first.startTicks), clock_.Seconds(reads.lastEnd));
    }
}

std::vector<CarriedRun> TraceText::OpenRuns() const {
    std::vector<CarriedRun> open;
    for (const auto& [channel, run] : runs_)
        open.push_back({run.first, run.lastEnd, static_cast<std::uint32_t>(run.count), 0});
    return open;
}

void TraceText::Resume(const CarriedRun& run) {
    RecordHeader first = run.first;
    first.size = sizeof first;
    first.itemCount = 0;
    if (IsEmptyRead(first) && run.count > 0)
        runs_[first.args[0]] = {first, run.lastEnd, run.count};
}

void TraceText::EndRuns() {
    while (!runs_.empty())
        EndRun(runs_.begin()->first);
}

namespace {

// The NULL pointers that stand before args[at], or after the last when at
// is past it.
void AppendNullPointers(std::string& in, const CallShape& spec, std::uint32_t present, int at) {
    const bool last = at == MaxArgs || !spec.args[at].name;
    for (int k = 0; k < MaxNullablePointers && spec.pointers[k].name; ++k) {
        if (!(present & NullPointerBit(k)) || (spec.pointers[k].before != at && !last) ||
            (last && spec.pointers[k].before < at))
            continue;
        if (!in.empty())
            in += ", ";
        in += spec.pointers[k].name;
        in += "=NULL";
    }
}

} // namespace

void TraceText::Call(const RecordHeader& record) {
    CallLine(record, record.kind, {}, record.startTicks);
}

// The call's line, stamped at the given moment; outcome, when given, stands
// for its result.
void TraceText::CallLine(const RecordHeader& record, std::uint16_t function,
                         const std::string& outcome, std::int64_t stamp) {
    const CallShape& spec = ShapeOf(static_cast<J2534Function>(function));
    const bool ioctl = function == static_cast<std::uint16_t>(J2534Function::PassThruIoctl);
    // Kept from call to call: no allocation for the common line.
    std::string& in = scratchIn_;
    std::string& out = scratchOut_;
    in.clear();
    out.clear();
    int i = 0;
    for (; i < MaxArgs && spec.args[i].name; ++i) {
        AppendNullPointers(in, spec, record.present, i);
        const bool present = record.present & (1u << i);
        if (spec.args[i].out && present) {
            out += ' ';
            out += ioctl ? IoctlName(record.args[1]) : spec.args[i].name;
            out += '=';
            out += Show(spec.args[i].shown, record.args[i]);
        } else if (!spec.args[i].out) {
            if (!in.empty())
                in += ", ";
            in += spec.args[i].name;
            in += '=';
            if (!present)
                in += "NULL";
            else if (spec.args[i].shown == Shown::Number)
                AppendNumber(in, record.args[i]);
            else
                in += Show(spec.args[i].shown, record.args[i]);
        }
    }
    AppendNullPointers(in, spec, record.present, i);
    // A call the application's handler took over whose entry had no slot.
    if (IsUnwoundKind(record.kind) && !record.present && !in.empty())
        in = "arguments not kept";
    // The items on the call's own line first; the lines beneath it (messages
    // and byte blocks) are written straight after it, in a second walk.
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        if (item.type == static_cast<std::uint16_t>(ItemType::Text))
            out += std::string(" ") + RoleLabel(static_cast<ItemRole>(item.role)) +
                   Text(payload, item.length);
        else if (item.type == static_cast<std::uint16_t>(ItemType::Config))
            (record.args[1] == GET_CONFIG ? out : in) += ConfigText(payload, item.length);
    });
    {
        // Put together in place and added to the log in one piece.
        Line line(out_);
        AppendPrefix(line, clock_.Seconds(stamp), record.threadId);
        line += spec.name;
        line += '(';
        line += in;
        line += ") -> ";
        if (!outcome.empty()) {
            line += outcome;
        } else {
            line += ErrorName(record.result);
            AppendResultCode(line, record.result);
            line += out;
            line += " [";
            AppendNumber(line, clock_.Microseconds(record.startTicks, record.endTicks));
            line += " us]";
        }
        line += Eol;
    }
    RefusedMessages refused(record);
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        if (item.type == static_cast<std::uint16_t>(ItemType::Message)) {
            AppendMessageLine(out_, item, payload, refused.Refused(item));
        } else if (item.type == static_cast<std::uint16_t>(ItemType::Bytes)) {
            Line line(out_);
            line += Indent;
            line += RoleLabel(static_cast<ItemRole>(item.role));
            line += ' ';
            AppendWrapped(line, payload, item.length);
            line += Eol;
        }
    });
}

namespace {

// Minutes since 1 March of year 0, for the difference of two calendar times.
std::int64_t Minutes(const CalendarTime& t) {
    const std::int64_t year = t.month <= 2 ? std::int64_t{t.year} - 1 : t.year;
    const std::int64_t month = t.month <= 2 ? t.month + 9 : t.month - 3;
    const std::int64_t days =
        year * 365 + year / 4 - year / 100 + year / 400 + (153 * month + 2) / 5 + t.day - 1;
    return (days * 24 + t.hour) * 60 + t.minute;
}

} // namespace

std::string UtcOffsetText(const CalendarTime& local, const CalendarTime& utc) {
    const std::int64_t offset = Minutes(local) - Minutes(utc);
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    return Format("UTC%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(magnitude / 60 % 100),
                  static_cast<int>(magnitude % 60));
}
