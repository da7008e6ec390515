#include "probe/capture/Capture.h"

#include "probe/capture/CallClock.h"
#include "probe/capture/CallTable.h"
#include "probe/journal/Journal.h"
#include "probe/capture/Readable.h"
#include "probe/capture/core/RecordParts.h"
#include "probe/capture/ActiveTrace.h"
#include "j2534/IoctlData.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof(SCONFIG) == sizeof(ConfigPair), "a Config item is the SCONFIG array");

namespace {

// A record's item count is 16 bits; no real call comes near these.
constexpr std::uint32_t MaxMessagesKept = 60000;
constexpr unsigned long MaxParametersKept = 4096;
// A call's entry keeps the messages an application gives one call, short of
// a huge batch: the return record has them all.
constexpr std::uint32_t MaxMessagesOnEntry = 64;
// Byte blocks are init and lookup-table data of a few bytes; an adapter may
// leave an output count unset, so no more than this is ever read.
constexpr unsigned long MaxBytesKept = PassThruMaxData;

std::uint32_t BoundedLength(const char* text) {
    return static_cast<std::uint32_t>(strnlen(text, PassThruTextSize - 1));
}

// One call's record: numbers first, then the parts, written in one go.
class CallRecord {
public:
    CallRecord(J2534Function function, const CallPhase& call)
        : entering_(call.entering), inputsUnread_(call.entering || call.result != STATUS_NOERROR),
          heldSlot_(*call.heldSlot) {
        header_.kind = static_cast<std::uint16_t>(function) + (entering_ ? TraceEntryKind : 0);
        header_.threadId = GetCurrentThreadId();
        header_.startTicks = call.ticks;
        header_.endTicks = entering_ ? call.ticks : CallEndTicks(call.ticks, call.cycles);
        header_.result = call.result;
    }
    bool Entering() const { return entering_; }

    void Arg(int index, unsigned long value) {
        header_.args[index] = value;
        header_.present |= 1u << index;
    }
    void Pointer(int k, const void* pointer) {
        if (!pointer)
            header_.present |= NullPointerBit(k);
    }
    // What the adapter gives back is read only once it returned.
    void OutArg(int index, long result, const unsigned long* value) {
        if (result == STATUS_NOERROR && value && !entering_)
            Arg(index, *value);
    }
    // A write whose count is the adapter's had its messages read by it.
    void InputsReadByAdapter() { inputsUnread_ = entering_; }
    void Messages(ItemRole role, const PASSTHRU_MSG* msgs, std::uint32_t count) {
        const bool output = role == ItemRole::Received;
        count = std::min(count, inputsUnread_ && !output ? MaxMessagesOnEntry : MaxMessagesKept);
        if (output ? entering_ : !InputReadable(msgs, count * sizeof *msgs))
            return;
        if (!msgs || !count)
            return;
        std::uint32_t size = 0;
        const std::uint32_t fitting = FittingMessages(msgs, count, MessageRoom, size);
        Add({ItemType::Message, role, msgs, fitting, size});
    }
    void Text(ItemRole role, const char* text) {
        if (text && !entering_)
            AddBlock({ItemType::Text, role, text, BoundedLength(text), 0});
    }
    void Bytes(ItemType type, ItemRole role, const void* data, std::uint32_t size) {
        if (role == ItemRole::Output ? entering_ : !InputReadable(data, size))
            return;
        if (data)
            AddBlock({type, role, data, size, 0});
    }
    // An input's structure, or null when it can't be read.
    template <typename T> const T* Given(const void* argument) const {
        return InputReadable(argument, sizeof(T)) ? static_cast<const T*>(argument) : nullptr;
    }

    // The entry goes into the table of calls in flight, the return into the
    // journal; the return frees the call's place in the table.
    void Write() {
        if (entering_)
            return WriteEntry();
        WriteReturn();
        CallReturned(heldSlot_);
        CallRecorded();
    }

private:
    static constexpr std::size_t MaxParts = 4;
    // Room for the header and the other parts beside the messages.
    static constexpr std::uint32_t MessageRoom = MaxRecordSize - 64 * 1024;

    std::uint32_t Size() const {
        std::uint32_t size = sizeof(RecordHeader);
        for (std::size_t i = 0; i < partCount_; ++i)
            size += parts_[i].size;
        return size;
    }

    // The record at record, in size bytes: its parts, and its header with
    // the items that were written.
    void Fill(RecordHeader* record, std::uint32_t size, bool withMarks) const {
        const auto* end = reinterpret_cast<const unsigned char*>(record) + size;
        RecordHeader header = header_;
        header.size = size;
        header.itemCount =
            WriteParts(parts_, partCount_, reinterpret_cast<unsigned char*>(record + 1), end);
        header.committed = CommittedMark;
        // In the journal, the size is the journal's and the mark comes last.
        const std::size_t skip = withMarks ? 0 : 8;
        std::memcpy(reinterpret_cast<char*>(record) + skip, reinterpret_cast<char*>(&header) + skip,
                    sizeof header - skip);
    }

    void WriteReturn() const {
        Journal* journal = ActiveJournal();
        if (!journal)
            return;
        const std::uint32_t size = Size();
        Journal::Slot slot = journal->Reserve(size);
        if (!slot.record)
            return;
        Fill(slot.record, size, false);
        Journal::Commit(slot);
    }

    // A slot holds fewer messages, or fewer parts, than a huge call gives.
    void WriteEntry() {
        CallTable* calls = ActiveCallTable();
        std::uint32_t room = 0;
        RecordHeader* record = calls ? calls->Claim(room, heldSlot_) : nullptr;
        if (!record)
            return;
        std::uint32_t size = Size();
        while (size > room && partCount_ > 0) {
            // The last part keeps the messages that fit beside the others,
            // or goes.
            RecordPart& last = parts_[partCount_ - 1];
            const std::uint32_t others = size - last.size;
            std::uint32_t kept = 0;
            if (last.type == ItemType::Message && others < room)
                kept = FittingMessages(static_cast<const PASSTHRU_MSG*>(last.data), last.count,
                                       room - others, last.size);
            if (kept > 0)
                last.count = kept;
            else
                --partCount_;
            size = Size();
        }
        Fill(record, size, true);
        calls->Publish(heldSlot_);
    }

    void Add(const RecordPart& part) {
        if (partCount_ < MaxParts)
            parts_[partCount_++] = part;
    }
    // A text or a block of bytes: one item.
    void AddBlock(RecordPart part) {
        part.size = ItemSize(part.count);
        Add(part);
    }

    // What the adapter may not have read, on the way in or when it refused
    // the call, is read only where that can't fault; of messages, no more
    // than a call's entry keeps.
    bool InputReadable(const void* data, std::size_t size) const {
        return !inputsUnread_ || Readable(data, size);
    }

    const bool entering_;
    bool inputsUnread_;
    int& heldSlot_;
    RecordHeader header_ = {};
    RecordPart parts_[MaxParts] = {};
    std::size_t partCount_ = 0;
};

// Inputs whatever the result; outputs only once the adapter succeeded.
void CaptureIoctlData(CallRecord& record, unsigned long ioctlId, const void* input,
                      const void* output, bool succeeded) {
    const IoctlData data = DataOf(ioctlId);
    if (TakesInput(data))
        record.Pointer(0, input);
    if (GivesOutput(data))
        record.Pointer(1, output);
    switch (data) {
    case IoctlData::ConfigList:
        // GET_CONFIG's values are the adapter's answer.
        if (ioctlId == GET_CONFIG && (record.Entering() || !succeeded))
            break;
        if (const auto* list = record.Given<SCONFIG_LIST>(input); list && list->ConfigPtr)
            record.Bytes(ItemType::Config, ItemRole::Input, list->ConfigPtr,
                         std::min(list->NumOfParams, MaxParametersKept) *
                             static_cast<std::uint32_t>(sizeof(SCONFIG)));
        break;
    case IoctlData::OutValue:
        if (succeeded)
            record.OutArg(2, STATUS_NOERROR, static_cast<const unsigned long*>(output));
        break;
    case IoctlData::FiveBaud:
    case IoctlData::BytesIn:
        for (const auto& [bytesAt, role] :
             {std::pair{input, ItemRole::Input},
              std::pair{data == IoctlData::FiveBaud && succeeded ? output : nullptr,
                        ItemRole::Output}})
            if (const auto* bytes = record.Given<SBYTE_ARRAY>(bytesAt); bytes)
                record.Bytes(ItemType::Bytes, role, bytes->BytePtr,
                             std::min(bytes->NumOfBytes, MaxBytesKept));
        break;
    case IoctlData::FastInit:
        record.Messages(ItemRole::Sent, static_cast<const PASSTHRU_MSG*>(input), 1);
        if (succeeded)
            record.Messages(ItemRole::Received, static_cast<const PASSTHRU_MSG*>(output), 1);
        break;
    default:
        break;
    }
}

} // namespace

CallStart::CallStart() {
    const CallMoment now = CallBegins();
    ticks = now.ticks;
    cycles = now.cycles;
}

void CaptureOpen(const CallPhase& call, const void* pName, const unsigned long* pDeviceID) {
    CallRecord record(J2534Function::PassThruOpen, call);
    // Adapters may ignore pName, so what it points to is never read.
    record.Arg(0, pName != nullptr);
    record.Pointer(0, pDeviceID);
    record.OutArg(1, call.result, pDeviceID);
    record.Write();
}

void CaptureClose(const CallPhase& call, unsigned long deviceId) {
    CallRecord record(J2534Function::PassThruClose, call);
    record.Arg(0, deviceId);
    record.Write();
}

void CaptureConnect(const CallPhase& call, unsigned long deviceId, unsigned long protocolId,
                    unsigned long flags, unsigned long baudRate, const unsigned long* pChannelID) {
    CallRecord record(J2534Function::PassThruConnect, call);
    record.Arg(0, deviceId);
    record.Arg(1, protocolId);
    record.Arg(2, flags);
    record.Arg(3, baudRate);
    record.Pointer(0, pChannelID);
    record.OutArg(4, call.result, pChannelID);
    record.Write();
}

void CaptureDisconnect(const CallPhase& call, unsigned long channelId) {
    CallRecord record(J2534Function::PassThruDisconnect, call);
    record.Arg(0, channelId);
    record.Write();
}

void CaptureMessages(J2534Function function, const CallPhase& call, unsigned long channelId,
                     const PASSTHRU_MSG* pMsg, const MessageCountBefore& before,
                     const unsigned long* pNumMsgs, unsigned long timeout) {
    CallRecord record(function, call);
    record.Arg(0, channelId);
    record.Pointer(0, pMsg);
    if (pNumMsgs)
        record.Arg(1, before.requested);
    record.Arg(2, timeout);
    if (pNumMsgs && pMsg) {
        // A count the adapter left as it was given says nothing.
        const bool adapters = CountIsTheAdapters(call.result, before.requested, *pNumMsgs);
        if (adapters)
            record.OutArg(3, STATUS_NOERROR, pNumMsgs);
        if (function == J2534Function::PassThruWriteMsgs) {
            // All the messages given: the log marks those not sent.
            if (adapters)
                record.InputsReadByAdapter();
            record.Messages(ItemRole::Sent, pMsg, before.requested);
        } else if (adapters) {
            record.Messages(ItemRole::Received, pMsg, std::min(*pNumMsgs, before.requested));
        }
    }
    record.Write();
}

void CaptureStartPeriodic(const CallPhase& call, unsigned long channelId, const PASSTHRU_MSG* pMsg,
                          const unsigned long* pMsgID, unsigned long interval) {
    CallRecord record(J2534Function::PassThruStartPeriodicMsg, call);
    record.Arg(0, channelId);
    record.Arg(1, interval);
    record.Pointer(0, pMsg);
    record.Pointer(1, pMsgID);
    record.OutArg(2, call.result, pMsgID);
    record.Messages(ItemRole::Sent, pMsg, 1);
    record.Write();
}

void CaptureStop(J2534Function function, const CallPhase& call, unsigned long channelId,
                 unsigned long id) {
    CallRecord record(function, call);
    record.Arg(0, channelId);
    record.Arg(1, id);
    record.Write();
}

void CaptureStartFilter(const CallPhase& call, unsigned long channelId, unsigned long filterType,
                        const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                        const PASSTHRU_MSG* pFlowControl, const unsigned long* pFilterID) {
    CallRecord record(J2534Function::PassThruStartMsgFilter, call);
    record.Arg(0, channelId);
    record.Arg(1, filterType);
    record.Pointer(0, pMask);
    record.Pointer(1, pPattern);
    // Only a flow control filter takes one.
    if (filterType == FLOW_CONTROL_FILTER)
        record.Pointer(2, pFlowControl);
    record.Pointer(3, pFilterID);
    record.OutArg(2, call.result, pFilterID);
    record.Messages(ItemRole::Mask, pMask, 1);
    record.Messages(ItemRole::Pattern, pPattern, 1);
    if (filterType == FLOW_CONTROL_FILTER)
        record.Messages(ItemRole::FlowControl, pFlowControl, 1);
    record.Write();
}

void CaptureSetVoltage(const CallPhase& call, unsigned long deviceId, unsigned long pin,
                       unsigned long voltage) {
    CallRecord record(J2534Function::PassThruSetProgrammingVoltage, call);
    record.Arg(0, deviceId);
    record.Arg(1, pin);
    record.Arg(2, voltage);
    record.Write();
}

void CaptureReadVersion(const CallPhase& call, unsigned long deviceId, const char* firmware,
                        const char* dll, const char* api) {
    CallRecord record(J2534Function::PassThruReadVersion, call);
    record.Arg(0, deviceId);
    record.Pointer(0, firmware);
    record.Pointer(1, dll);
    record.Pointer(2, api);
    if (call.result == STATUS_NOERROR) {
        record.Text(ItemRole::Firmware, firmware);
        record.Text(ItemRole::Dll, dll);
        record.Text(ItemRole::Api, api);
    }
    record.Write();
}

void CaptureGetLastError(const CallPhase& call, const char* description) {
    CallRecord record(J2534Function::PassThruGetLastError, call);
    record.Pointer(0, description);
    if (call.result == STATUS_NOERROR)
        record.Text(ItemRole::ErrorText, description);
    record.Write();
}

void CaptureIoctl(const CallPhase& call, unsigned long channelId, unsigned long ioctlId,
                  const void* pInput, const void* pOutput) {
    CallRecord record(J2534Function::PassThruIoctl, call);
    record.Arg(0, channelId);
    record.Arg(1, ioctlId);
    CaptureIoctlData(record, ioctlId, pInput, pOutput, call.result == STATUS_NOERROR);
    record.Write();
}

void CaptureUnwound(J2534Function function, const CallStart& start) noexcept {
    CallTable* calls = ActiveCallTable();
    const RecordHeader* entry = calls ? calls->Entry(start.heldSlot) : nullptr;
    if (entry && (entry->size < sizeof(RecordHeader) ||
                  entry->size > CallSlotSize - CallSlotRecordOffset || entry->size % 8 != 0))
        entry = nullptr;
    Journal* journal = ActiveJournal();
    const std::uint32_t size = entry ? entry->size : sizeof(RecordHeader);
    Journal::Slot slot = journal ? journal->Reserve(size) : Journal::Slot{};
    if (slot.record) {
        RecordHeader header = entry ? *entry : RecordHeader{};
        header.kind = TraceUnwoundKind + static_cast<std::uint16_t>(function);
        header.threadId = GetCurrentThreadId();
        header.startTicks = start.ticks;
        header.endTicks = CallEndTicks(start.ticks, start.cycles);
        if (!entry)
            header.itemCount = 0;
        auto* at = reinterpret_cast<unsigned char*>(slot.record);
        // Past the size and the commit mark, which are the journal's.
        std::memcpy(at + 8, reinterpret_cast<const unsigned char*>(&header) + 8, sizeof header - 8);
        if (entry)
            std::memcpy(at + sizeof header, entry + 1, size - sizeof header);
        Journal::Commit(slot);
    }
    CallReturned(start.heldSlot);
}
