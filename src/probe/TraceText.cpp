#include "probe/TraceText.h"

#include "probe/FaultText.h"
#include "probe/J2534Names.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// How a call's number is shown.
enum class Shown { Number, Protocol, ConnectFlags, FilterType, Ioctl, Voltage, Volts, Pointer };

struct ArgSpec {
    const char* name;
    Shown shown;
    bool out; // set by the adapter: shown after the result
};

struct FunctionSpec {
    const char* name;
    ArgSpec args[6];
};

// The fourteen functions, in the order of J2534Function.
const FunctionSpec Functions[] = {
    {"PassThruOpen", {{"pName", Shown::Pointer, false}, {"DeviceID", Shown::Number, true}}},
    {"PassThruClose", {{"DeviceID", Shown::Number, false}}},
    {"PassThruConnect",
     {{"DeviceID", Shown::Number, false},
      {"ProtocolID", Shown::Protocol, false},
      {"Flags", Shown::ConnectFlags, false},
      {"BaudRate", Shown::Number, false},
      {"ChannelID", Shown::Number, true}}},
    {"PassThruDisconnect", {{"ChannelID", Shown::Number, false}}},
    {"PassThruReadMsgs",
     {{"ChannelID", Shown::Number, false},
      {"NumMsgs", Shown::Number, false},
      {"Timeout", Shown::Number, false},
      {"NumMsgs", Shown::Number, true}}},
    {"PassThruWriteMsgs",
     {{"ChannelID", Shown::Number, false},
      {"NumMsgs", Shown::Number, false},
      {"Timeout", Shown::Number, false},
      {"NumMsgs", Shown::Number, true}}},
    {"PassThruStartPeriodicMsg",
     {{"ChannelID", Shown::Number, false},
      {"TimeInterval", Shown::Number, false},
      {"MsgID", Shown::Number, true}}},
    {"PassThruStopPeriodicMsg",
     {{"ChannelID", Shown::Number, false}, {"MsgID", Shown::Number, false}}},
    {"PassThruStartMsgFilter",
     {{"ChannelID", Shown::Number, false},
      {"FilterType", Shown::FilterType, false},
      {"FilterID", Shown::Number, true}}},
    {"PassThruStopMsgFilter",
     {{"ChannelID", Shown::Number, false}, {"FilterID", Shown::Number, false}}},
    {"PassThruSetProgrammingVoltage",
     {{"DeviceID", Shown::Number, false},
      {"PinNumber", Shown::Number, false},
      {"Voltage", Shown::Voltage, false}}},
    {"PassThruReadVersion", {{"DeviceID", Shown::Number, false}}},
    {"PassThruGetLastError", {}},
    {"PassThruIoctl",
     {{"ChannelID", Shown::Number, false},
      {"IoctlID", Shown::Ioctl, false},
      {"Value", Shown::Volts, true}}},
};
static_assert(sizeof Functions / sizeof Functions[0] ==
                  static_cast<std::size_t>(J2534Function::Count),
              "one entry per function");

constexpr const char* Indent = "                           ";

// A call not back from the adapter within its own timeout and this much
// more, or within the second figure when it has no timeout, is said to hang.
constexpr std::int64_t HangAfterTimeoutMs = 2000;
constexpr std::int64_t HangWithoutTimeoutMs = 5000;
// What is held of a call in flight: all an application gives one call,
// short of a huge batch of messages; and the faults raised meanwhile.
constexpr std::uint32_t MaxHeldEntry = 65536;
constexpr std::size_t MaxHeldFaults = 64;
constexpr std::uint32_t MaxFaultRecord = 1024;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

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

// Appends the bytes as hex pairs separated by spaces.
void AppendHex(std::string& out, const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    // Three characters a byte: a size that can't be shown whole is not shown.
    if (size == 0 || size > (out.max_size() - out.size()) / 3)
        return;
    std::size_t at = out.size();
    out.resize(at + size * 3 - 1, ' ');
    for (std::size_t i = 0; i < size; ++i, at += 3) {
        out[at] = digits[data[i] >> 4];
        out[at + 1] = digits[data[i] & 15];
    }
}

void AppendNumber(std::string& out, unsigned long value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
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

// One message under its call; the renderer's busiest line, so built in place.
void AppendMessageLine(std::string& out, const ItemHeader& item, const unsigned char* payload) {
    MessageFields fields;
    if (item.length < sizeof fields)
        return;
    std::memcpy(&fields, payload, sizeof fields);
    const std::uint32_t kept = item.length - static_cast<std::uint32_t>(sizeof fields);
    const auto role = static_cast<ItemRole>(item.role);
    const bool received = role == ItemRole::Received;
    out += Indent;
    out += RoleLabel(role);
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
    out += " Data=";
    AppendHex(out, payload + sizeof fields, kept);
    out += '\n';
}

std::string ConfigText(const unsigned char* payload, std::uint32_t length) {
    std::string text;
    for (std::uint32_t at = 0; length - at >= sizeof(SCONFIG); at += sizeof(SCONFIG)) {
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

// The channel or device a call names first, when it names one.
bool NamesChannel(const RecordHeader& record) {
    switch (static_cast<J2534Function>(record.kind)) {
    case J2534Function::PassThruOpen:
    case J2534Function::PassThruClose:
    case J2534Function::PassThruConnect:
    case J2534Function::PassThruSetProgrammingVoltage:
    case J2534Function::PassThruReadVersion:
    case J2534Function::PassThruGetLastError:
        return false;
    default:
        return true;
    }
}

const char* FunctionName(std::uint32_t function) {
    return function < static_cast<std::uint32_t>(J2534Function::Count) ? Functions[function].name
                                                                       : "an unknown function";
}

// A call's own timeout, for the two functions that take one.
bool HasTimeout(const RecordHeader& entry, std::uint16_t function) {
    return (function == static_cast<std::uint16_t>(J2534Function::PassThruReadMsgs) ||
            function == static_cast<std::uint16_t>(J2534Function::PassThruWriteMsgs)) &&
           (entry.present & 4);
}

std::int64_t HangLimitMs(const RecordHeader& entry) {
    const auto function = static_cast<std::uint16_t>(entry.kind - TraceEntryKind);
    return HasTimeout(entry, function) ? entry.args[2] + HangAfterTimeoutMs : HangWithoutTimeoutMs;
}

const RecordHeader& HeaderOf(const std::string& bytes) {
    return *reinterpret_cast<const RecordHeader*>(bytes.data());
}

// "Exception inside PassThruReadMsgs: access violation (0xC0000005) ...".
std::string FaultSentence(const RecordHeader& record) {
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
    return std::string("Exception inside ") + FunctionName(record.args[0]) + ": " +
           (found ? FaultText(fault, module, caller) : "(not recorded)");
}

std::string LocalAndUtc(std::uint64_t fileTime) {
    FILETIME utc = {static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    FILETIME local;
    FileTimeToLocalFileTime(&utc, &local);
    auto show = [fileTime](const FILETIME& time) {
        SYSTEMTIME s;
        FileTimeToSystemTime(&time, &s);
        return Format("%04u-%02u-%02u %02u:%02u:%02u.%06u", s.wYear, s.wMonth, s.wDay, s.wHour,
                      s.wMinute, s.wSecond, static_cast<unsigned>(fileTime / 10 % 1000000));
    };
    return show(local) + " local, " + show(utc) + " UTC";
}

} // namespace

std::string TraceHeaderText(const RecordHeader& start, const TraceClock& clock) {
    std::string fields[5];
    std::size_t count = 0;
    ForEachItem(start, [&](const ItemHeader& item, const unsigned char* payload) {
        if (count < 5)
            fields[count++].assign(reinterpret_cast<const char*>(payload), item.length);
    });
    return "BUSPEEK_PROBE trace\n"
           "Library  " +
           fields[1] + "  " + fields[0] + "\nProcess  " + fields[2] + "  PID " +
           std::to_string(start.args[0]) + "\nAdapter  " + fields[3] + "  " + fields[4] +
           "\nStarted  " + LocalAndUtc(clock.startFileTime) +
           "\n\n     seconds  thread  call(arguments) -> result out-values [duration]\n";
}

void TraceText::Prefix(std::int64_t ticks, std::uint32_t threadId) {
    out_ += Format("%12.6f  %6u  ", clock_.Seconds(ticks), threadId);
}

void TraceText::Note(std::int64_t ticks, const std::string& text) {
    out_ += Format("%12.6f  ------  ", clock_.Seconds(ticks)) + text + "\n";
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
        return Hanging(record, true);
    if (record.kind >= static_cast<std::uint16_t>(J2534Function::Count))
        return;
    InFlight held;
    const bool faulted = Returned(record, held);
    if (IsEmptyRead(record) && !faulted) {
        auto run = runs_.find(record.args[0]);
        if (run != runs_.end() && run->second.first.threadId != record.threadId)
            EndRun(record.args[0]);
        run = runs_.try_emplace(record.args[0], EmptyReads{record, 0, 0}).first;
        run->second.lastEnd = record.endTicks;
        ++run->second.count;
        return;
    }
    // A run ends with any other call on its channel or by its thread.
    if (record.kind == static_cast<std::uint16_t>(J2534Function::PassThruClose))
        EndRuns();
    if (NamesChannel(record))
        EndRun(record.args[0]);
    std::vector<unsigned long> ended;
    for (const auto& [channel, run] : runs_)
        if (run.first.threadId == record.threadId)
            ended.push_back(channel);
    for (unsigned long channel : ended)
        EndRun(channel);
    Call(record);
    FaultLines(held, ", handled inside the adapter");
}

void TraceText::Entered(const RecordHeader& entry) {
    InFlight& slot = inFlight_[entry.threadId];
    // An exception carried the thread out of its last call, past its return.
    if (!slot.entry.empty()) {
        const RecordHeader& left = HeaderOf(slot.entry);
        CallLine(left, static_cast<std::uint16_t>(left.kind - TraceEntryKind),
                 "left the adapter without returning");
        FaultLines(slot, "");
    }
    slot = {RecordBytes(entry, MaxHeldEntry), {}, false};
}

void TraceText::Faulted(const RecordHeader& fault) {
    const auto held = inFlight_.find(fault.threadId);
    if (held != inFlight_.end() && held->second.faults.size() < MaxHeldFaults) {
        held->second.faults.push_back(RecordBytes(fault, MaxFaultRecord));
        return;
    }
    Prefix(fault.startTicks, fault.threadId);
    out_ += FaultSentence(fault) + "\n";
}

void TraceText::Hanging(const RecordHeader& hang, bool show) {
    const auto held = inFlight_.find(hang.threadId);
    // Said only while the call is still in flight: it may have returned
    // between the renderer's look and this record.
    if (held == inFlight_.end() || HeaderOf(held->second.entry).startTicks != hang.startTicks)
        return;
    held->second.told = true;
    if (!show)
        return;
    const RecordHeader& entry = HeaderOf(held->second.entry);
    const auto function = static_cast<std::uint16_t>(entry.kind - TraceEntryKind);
    const std::string timeout =
        HasTimeout(entry, function) ? Format(", Timeout=%u ms", entry.args[2]) : "";
    Note(hang.endTicks, Format("Thread %u has been inside %s for %.1f s (entered at %.6f s",
                               hang.threadId, FunctionName(function),
                               clock_.Seconds(hang.endTicks) - clock_.Seconds(hang.startTicks),
                               clock_.Seconds(hang.startTicks)) +
                            timeout + "): the adapter has not returned.");
}

bool TraceText::Returned(const RecordHeader& record, InFlight& held) {
    const auto found = inFlight_.find(record.threadId);
    if (found == inFlight_.end())
        return false;
    held = std::move(found->second);
    inFlight_.erase(found);
    return !held.faults.empty();
}

void TraceText::FaultLines(const InFlight& held, const char* ending) {
    for (const std::string& bytes : held.faults) {
        const RecordHeader& fault = HeaderOf(bytes);
        Prefix(fault.startTicks, fault.threadId);
        out_ += FaultSentence(fault) + ending + "\n";
    }
}

std::vector<RecordHeader> TraceText::Overdue(std::int64_t now) {
    std::vector<RecordHeader> overdue;
    for (auto& [thread, held] : inFlight_) {
        const RecordHeader& entry = HeaderOf(held.entry);
        if (!held.told &&
            (now - entry.startTicks) * 1000 > HangLimitMs(entry) * clock_.ticksPerSecond) {
            held.told = true;
            overdue.push_back(entry);
        }
    }
    return overdue;
}

void TraceText::EndCallsInFlight() {
    std::vector<const InFlight*> calls;
    for (const auto& [thread, held] : inFlight_)
        calls.push_back(&held);
    std::sort(calls.begin(), calls.end(), [](const InFlight* a, const InFlight* b) {
        return HeaderOf(a->entry).startTicks < HeaderOf(b->entry).startTicks;
    });
    for (const InFlight* held : calls) {
        const RecordHeader& entry = HeaderOf(held->entry);
        const auto function = static_cast<std::uint16_t>(entry.kind - TraceEntryKind);
        CallLine(entry, function, "did not return");
        FaultLines(*held, "");
        Note(lastAlive_,
             Format("The process ended while thread %u was inside %s (entered at %.6f s, still "
                    "running %.1f s later)",
                    entry.threadId, FunctionName(function), clock_.Seconds(entry.startTicks),
                    clock_.Seconds(lastAlive_) - clock_.Seconds(entry.startTicks)));
    }
    inFlight_.clear();
}

std::vector<std::string> TraceText::HeldRecords(std::uint32_t budget) const {
    std::vector<std::string> records;
    // Each goes into an item of its own.
    const auto take = [&](std::string bytes) {
        if (bytes.size() + sizeof(ItemHeader) > budget)
            return false;
        budget -= static_cast<std::uint32_t>(bytes.size() + sizeof(ItemHeader));
        records.push_back(std::move(bytes));
        return true;
    };
    for (const auto& [thread, held] : inFlight_) {
        const RecordHeader& entry = HeaderOf(held.entry);
        if (budget < sizeof(ItemHeader) + sizeof entry ||
            !take(RecordBytes(entry, budget - static_cast<std::uint32_t>(sizeof(ItemHeader)))))
            break;
        for (const std::string& fault : held.faults)
            take(fault);
        if (held.told) {
            RecordHeader hang = {};
            hang.size = sizeof hang;
            hang.committed = CommittedMark;
            hang.kind = TraceHangKind;
            hang.threadId = entry.threadId;
            hang.startTicks = entry.startTicks;
            hang.endTicks = lastAlive_; // the sign of life goes along
            take(std::string(reinterpret_cast<const char*>(&hang), sizeof hang));
        }
    }
    return records;
}

void TraceText::ResumeHeld(const RecordHeader& record) {
    lastAlive_ = std::max(lastAlive_, record.endTicks);
    if (IsEntryKind(record.kind))
        Entered(record);
    else if (record.kind == TraceFaultKind)
        Faulted(record);
    else if (record.kind == TraceHangKind)
        Hanging(record, false);
}

void TraceText::EndRun(unsigned long channel) {
    const auto run = runs_.find(channel);
    if (run == runs_.end())
        return;
    const EmptyReads reads = run->second;
    runs_.erase(run);
    Call(reads.first);
    if (reads.count > 1) {
        out_.pop_back();
        out_ += Format(" x%lu from %.6f to %.6f\n", reads.count,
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

void TraceText::Call(const RecordHeader& record) {
    CallLine(record, record.kind, {});
}

// The call's line; outcome, when given, stands for its result.
void TraceText::CallLine(const RecordHeader& record, std::uint16_t function,
                         const std::string& outcome) {
    const FunctionSpec& spec = Functions[function];
    const bool ioctl = function == static_cast<std::uint16_t>(J2534Function::PassThruIoctl);
    std::string in, out, lines;
    for (int i = 0; i < 6 && spec.args[i].name; ++i) {
        const bool present = record.present & (1u << i);
        if (spec.args[i].out && present)
            out += std::string(" ") + (ioctl ? IoctlName(record.args[1]) : spec.args[i].name) +
                   "=" + Show(spec.args[i].shown, record.args[i]);
        else if (!spec.args[i].out)
            in += std::string(in.empty() ? "" : ", ") + spec.args[i].name + "=" +
                  (present ? Show(spec.args[i].shown, record.args[i]) : "NULL");
    }
    ForEachItem(record, [&](const ItemHeader& item, const unsigned char* payload) {
        const auto role = static_cast<ItemRole>(item.role);
        switch (static_cast<ItemType>(item.type)) {
        case ItemType::Message:
            AppendMessageLine(lines, item, payload);
            break;
        case ItemType::Text:
            out += std::string(" ") + RoleLabel(role) + Text(payload, item.length);
            break;
        case ItemType::Config:
            (record.args[1] == GET_CONFIG ? out : in) += ConfigText(payload, item.length);
            break;
        case ItemType::Bytes:
            lines += std::string(Indent) + RoleLabel(role) + " ";
            AppendHex(lines, payload, item.length);
            lines += "\n";
            break;
        case ItemType::Run:
        case ItemType::Channel:
        case ItemType::Held:
        case ItemType::Fault:
            break; // only carry and fault records have them
        }
    });
    Prefix(record.startTicks, record.threadId);
    if (!outcome.empty()) {
        out_ += std::string(spec.name) + "(" + in + ") -> " + outcome + "\n" + lines;
        return;
    }
    out_ +=
        std::string(spec.name) + "(" + in + ") -> " + ErrorName(record.result) +
        Format(" (0x%02lX)", static_cast<unsigned long>(record.result)) + out +
        Format(" [%lld us]\n",
               static_cast<long long>(clock_.Microseconds(record.startTicks, record.endTicks))) +
        lines;
}
