// The fourteen functions an application calls, answered from the recording
// that ReplayTrace names. The calls are answered one at a time; a call
// takes as long as it took when recorded, outside the lock, and a read
// waits for what becomes readable within its timeout.
#include "replay/RecordingFile.h"
#include "replay/ReplaySettings.h"
#include "replay/core/Conversation.h"

#include "j2534/IoctlData.h"
#include "platform/Immortal.h"
#include "platform/SrwLock.h"

#include <algorithm>
#include <cstring>
#include <memory>

#define DECLARE_EXPORT(name, params) extern "C" long WINAPI name params;
J2534_FUNCTIONS(DECLARE_EXPORT)
#undef DECLARE_EXPORT

namespace {

// What a call can give of messages and parameters; the recording keeps no more.
constexpr unsigned long MaxMessages = 60000;
constexpr unsigned long MaxParameters = 4096;

std::int64_t NowUs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency;
}

// The replay's state: the recording open and the conversation on it. It
// lives as long as the process, so that a thread still in a call never
// finds it gone.
struct Replay {
    SrwLock lock;
    CONDITION_VARIABLE readable = CONDITION_VARIABLE_INIT;
    std::wstring path;
    std::unique_ptr<RecordingFile> file;
    std::unique_ptr<Recording> recording;
    std::unique_ptr<Conversation> conversation;
    std::string openProblem; // GetLastError's text after an open that failed
};

Immortal<Replay> replayState;

Replay& State() {
    return *replayState;
}

RecordedMessage FromApplication(const PASSTHRU_MSG& msg, MessageRole role) {
    RecordedMessage message;
    message.role = role;
    message.protocolId = msg.ProtocolID;
    message.txFlags = msg.TxFlags;
    message.dataSize = msg.DataSize;
    const unsigned char* data = msg.Data;
    message.bytes.assign(data, data + std::min<unsigned long>(msg.DataSize, PassThruMaxData));
    return message;
}

void ToApplication(const RecordedMessage& message, PASSTHRU_MSG& msg) {
    std::memset(&msg, 0, sizeof msg);
    msg.ProtocolID = message.protocolId;
    msg.RxStatus = message.rxStatus;
    msg.TxFlags = message.txFlags;
    msg.Timestamp = message.timestamp;
    msg.DataSize = std::min<unsigned long>(message.dataSize, PassThruMaxData);
    msg.ExtraDataIndex = message.extraDataIndex;
    std::memcpy(msg.Data, message.bytes.data(),
                std::min<std::size_t>(message.bytes.size(), PassThruMaxData));
}

void CopyText(const std::string& text, char* to) {
    if (!to)
        return;
    const std::size_t size = std::min<std::size_t>(text.size(), PassThruTextSize - 1);
    std::memcpy(to, text.data(), size);
    to[size] = '\0';
}

// The call as the log shows one: its function, in-arguments and NULL pointers.
RecordedCall Shape(J2534Function function, std::initializer_list<unsigned long> in,
                   std::initializer_list<const void*> pointers) {
    RecordedCall call;
    call.function = function;
    int i = 0;
    for (const unsigned long value : in) {
        call.in[i] = static_cast<std::uint32_t>(value);
        call.inGiven |= 1u << i++;
    }
    int k = 0;
    for (const void* pointer : pointers)
        call.nullPointers |= pointer ? 0u : 1u << k, ++k;
    return call;
}

void AddMessages(RecordedCall& call, const PASSTHRU_MSG* msgs, unsigned long count,
                 MessageRole role) {
    for (unsigned long i = 0; msgs && i < std::min(count, MaxMessages); ++i)
        call.messages.push_back(FromApplication(msgs[i], role));
}

// Waits until the recorded duration has passed since the call began.
void Pace(std::int64_t startUs, std::int64_t durationUs) {
    for (std::int64_t left; (left = startUs + durationUs - NowUs()) > 0;) {
        if (left > 1500)
            Sleep(static_cast<DWORD>(std::min<std::int64_t>(left / 1000 - 1, 60000)));
        else
            SwitchToThread();
    }
}

// Answers a call from the conversation and keeps its recorded pace; a
// device never opened answers nothing.
Reply Answered(const RecordedCall& call) {
    const std::int64_t start = NowUs();
    Replay& replay = State();
    Reply reply;
    {
        SrwGuard guard(replay.lock);
        if (!replay.conversation) {
            reply.result = ERR_DEVICE_NOT_CONNECTED;
            return reply;
        }
        reply = replay.conversation->Answer(call, GetCurrentThreadId(), start);
        WakeAllConditionVariable(&replay.readable);
    }
    Pace(start, reply.durationUs);
    return reply;
}

bool SameFile(const Replay& replay, const std::wstring& path) {
    return replay.conversation && replay.path == path && replay.file->Unchanged();
}

// The recording the settings name, read afresh when it is another one or
// has changed; false, with the reason for GetLastError, when it can't be
// used. A new recording is indexed outside the lock: the application's
// other threads go on with their calls meanwhile.
bool TakeRecording(Replay& replay) {
    const ReplaySettings settings = ReadReplaySettings();
    {
        SrwGuard guard(replay.lock);
        if (settings.trace.empty()) {
            replay.openProblem = "No recording is chosen: PXM61907Replay.exe <trace.txt>";
            return false;
        }
        if (SameFile(replay, settings.trace)) {
            replay.conversation->SetAsRecorded(settings.asRecorded);
            return true;
        }
    }
    std::string why;
    auto file = RecordingFile::Open(settings.trace, why);
    auto recording = std::make_unique<Recording>();
    const bool usable = file && recording->Open(*file, why);
    SrwGuard guard(replay.lock);
    if (!usable) {
        replay.openProblem = FittedProblem(settings.trace, why);
        return false;
    }
    replay.conversation.reset();
    replay.path = settings.trace;
    replay.file = std::move(file);
    replay.recording = std::move(recording);
    replay.conversation =
        std::make_unique<Conversation>(*replay.file, *replay.recording, settings.asRecorded);
    replay.openProblem.clear();
    return true;
}

long Open(void* pName, unsigned long* pDeviceID) {
    if (!TakeRecording(State()))
        return ERR_FAILED;
    const Reply reply = Answered(Shape(J2534Function::PassThruOpen, {}, {pName, pDeviceID}));
    if (reply.result == STATUS_NOERROR && reply.hasOut && pDeviceID)
        *pDeviceID = reply.out;
    return reply.result;
}

// A plain read: what is readable now, or within the timeout; its result,
// and how long the recorded reads took.
Reply ReadReadable(unsigned long channel, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                   unsigned long timeout, std::int64_t start) {
    Replay& replay = State();
    const std::int64_t deadline = start + static_cast<std::int64_t>(timeout) * 1000;
    const unsigned long wanted = *pNumMsgs;
    unsigned long got = 0;
    Reply reply;
    SrwGuard guard(replay.lock);
    while (replay.conversation && got < wanted) {
        const std::int64_t now = NowUs();
        Conversation::Taken taken = replay.conversation->Take(channel, wanted - got, now);
        for (const RecordedMessage& message : taken.messages)
            ToApplication(message, pMsg[got++]);
        reply.durationUs = std::max(reply.durationUs, taken.durationUs);
        if (got == wanted || now >= deadline)
            break;
        const std::int64_t until = taken.nextUs < 0 ? deadline : std::min(taken.nextUs, deadline);
        const auto waitMs =
            static_cast<DWORD>(std::max<std::int64_t>((until - now + 999) / 1000, 1));
        SleepConditionVariableSRW(&replay.readable, replay.lock.Native(), waitMs, 0);
    }
    *pNumMsgs = got;
    if (!replay.conversation)
        reply.result = ERR_DEVICE_NOT_CONNECTED;
    else if (got != 0)
        reply.result = got < wanted && timeout != 0 ? replay.conversation->PartlyRead(channel)
                                                    : STATUS_NOERROR;
    else
        reply = replay.conversation->NothingRead(channel, timeout != 0, GetCurrentThreadId());
    return reply;
}

// The read, at the recorded reads' pace, kept outside the device's lock.
long Read(unsigned long channel, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
          unsigned long timeout) {
    const std::int64_t start = NowUs();
    const Reply reply = ReadReadable(channel, pMsg, pNumMsgs, timeout, start);
    Pace(start, reply.durationUs);
    return reply.result;
}

bool IsPlainRead(unsigned long channel, const PASSTHRU_MSG* pMsg, const unsigned long* pNumMsgs) {
    Replay& replay = State();
    SrwGuard guard(replay.lock);
    return pMsg && pNumMsgs && replay.conversation && replay.conversation->Reads(channel);
}

void ConfigOf(RecordedCall& call, const void* input) {
    const auto* list = static_cast<const SCONFIG_LIST*>(input);
    if (!list || !list->ConfigPtr)
        return;
    for (unsigned long i = 0; i < std::min(list->NumOfParams, MaxParameters); ++i)
        call.config.emplace_back(list->ConfigPtr[i].Parameter, list->ConfigPtr[i].Value);
}

// The ioctl's pointers that the log shows NULL: only those it uses.
RecordedCall IoctlShape(unsigned long channel, unsigned long ioctlId, void* pInput, void* pOutput) {
    RecordedCall call = Shape(J2534Function::PassThruIoctl, {channel, ioctlId}, {});
    const IoctlData data = DataOf(ioctlId);
    call.nullPointers =
        (TakesInput(data) && !pInput ? 1u : 0u) | (GivesOutput(data) && !pOutput ? 2u : 0u);
    const auto* bytes = static_cast<const SBYTE_ARRAY*>(pInput);
    switch (data) {
    case IoctlData::ConfigList:
        ConfigOf(call, pInput);
        break;
    case IoctlData::FiveBaud:
    case IoctlData::BytesIn:
        if (bytes && bytes->BytePtr)
            call.inBytes.assign(bytes->BytePtr,
                                bytes->BytePtr +
                                    std::min<unsigned long>(bytes->NumOfBytes, PassThruMaxData));
        break;
    case IoctlData::FastInit:
        AddMessages(call, static_cast<const PASSTHRU_MSG*>(pInput), 1, MessageRole::Sent);
        break;
    default:
        break;
    }
    return call;
}

void IoctlOutputs(unsigned long ioctlId, const Reply& reply, void* pInput, void* pOutput) {
    if (reply.result != STATUS_NOERROR)
        return;
    if (ioctlId == GET_CONFIG) {
        const auto* list = static_cast<SCONFIG_LIST*>(pInput);
        for (unsigned long i = 0; list && list->ConfigPtr && i < list->NumOfParams; ++i)
            for (const auto& [parameter, value] : reply.config)
                if (parameter == list->ConfigPtr[i].Parameter)
                    list->ConfigPtr[i].Value = value;
    } else if ((ioctlId == READ_VBATT || ioctlId == READ_PROG_VOLTAGE) && pOutput && reply.hasOut) {
        *static_cast<unsigned long*>(pOutput) = reply.out;
    } else if (ioctlId == FIVE_BAUD_INIT && pOutput) {
        auto* bytes = static_cast<SBYTE_ARRAY*>(pOutput);
        const std::size_t size = std::min<std::size_t>(bytes->NumOfBytes, reply.outBytes.size());
        if (bytes->BytePtr)
            std::memcpy(bytes->BytePtr, reply.outBytes.data(), size);
        bytes->NumOfBytes = static_cast<unsigned long>(reply.outBytes.size());
    } else if (ioctlId == FAST_INIT && pOutput && !reply.outMessages.empty()) {
        ToApplication(reply.outMessages.front(), *static_cast<PASSTHRU_MSG*>(pOutput));
    }
}

// No exception leaves the library.
template <typename Body> long Guarded(Body body) {
    try {
        return body();
    } catch (...) {
        return ERR_FAILED;
    }
}

// A call that gives only numbers and gets only its result.
long Plain(J2534Function function, std::initializer_list<unsigned long> in) {
    return Guarded([&]() -> long { return Answered(Shape(function, in, {})).result; });
}

void SetOut(unsigned long* to, const Reply& reply) {
    if (to && reply.result == STATUS_NOERROR && reply.hasOut)
        *to = reply.out;
}

} // namespace

long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID) {
    return Guarded([&]() -> long { return Open(pName, pDeviceID); });
}

long WINAPI PassThruClose(unsigned long DeviceID) {
    return Plain(J2534Function::PassThruClose, {DeviceID});
}

long WINAPI PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,
                            unsigned long BaudRate, unsigned long* pChannelID) {
    return Guarded([&]() -> long {
        const Reply reply = Answered(Shape(J2534Function::PassThruConnect,
                                           {DeviceID, ProtocolID, Flags, BaudRate}, {pChannelID}));
        SetOut(pChannelID, reply);
        return reply.result;
    });
}

long WINAPI PassThruDisconnect(unsigned long ChannelID) {
    return Plain(J2534Function::PassThruDisconnect, {ChannelID});
}

long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                             unsigned long Timeout) {
    return Guarded([&]() -> long {
        if (IsPlainRead(ChannelID, pMsg, pNumMsgs))
            return Read(ChannelID, pMsg, pNumMsgs, Timeout);
        RecordedCall call = Shape(J2534Function::PassThruReadMsgs, {ChannelID, 0, Timeout}, {pMsg});
        if (pNumMsgs)
            call.in[1] = static_cast<std::uint32_t>(*pNumMsgs);
        else
            call.inGiven &= ~2u;
        const Reply reply = Answered(call);
        if (pNumMsgs && reply.hasOut)
            *pNumMsgs = reply.out;
        return reply.result;
    });
}

long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                              unsigned long Timeout) {
    return Guarded([&]() -> long {
        RecordedCall call = Shape(J2534Function::PassThruWriteMsgs,
                                  {ChannelID, pNumMsgs ? *pNumMsgs : 0, Timeout}, {pMsg});
        if (!pNumMsgs)
            call.inGiven &= ~2u;
        AddMessages(call, pMsg, pNumMsgs ? *pNumMsgs : 0, MessageRole::Sent);
        const Reply reply = Answered(call);
        if (pNumMsgs && reply.hasOut)
            *pNumMsgs = reply.out;
        return reply.result;
    });
}

long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                     unsigned long* pMsgID, unsigned long TimeInterval) {
    return Guarded([&]() -> long {
        RecordedCall call = Shape(J2534Function::PassThruStartPeriodicMsg,
                                  {ChannelID, TimeInterval}, {pMsg, pMsgID});
        AddMessages(call, pMsg, 1, MessageRole::Sent);
        const Reply reply = Answered(call);
        SetOut(pMsgID, reply);
        return reply.result;
    });
}

long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID) {
    return Plain(J2534Function::PassThruStopPeriodicMsg, {ChannelID, MsgID});
}

long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                   PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                   PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID) {
    return Guarded([&]() -> long {
        RecordedCall call = Shape(J2534Function::PassThruStartMsgFilter, {ChannelID, FilterType},
                                  {pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID});
        // A flow control message given to another filter type is not shown.
        if (FilterType != FLOW_CONTROL_FILTER)
            call.nullPointers &= ~4u;
        AddMessages(call, pMaskMsg, 1, MessageRole::Mask);
        AddMessages(call, pPatternMsg, 1, MessageRole::Pattern);
        if (FilterType == FLOW_CONTROL_FILTER)
            AddMessages(call, pFlowControlMsg, 1, MessageRole::FlowControl);
        const Reply reply = Answered(call);
        SetOut(pFilterID, reply);
        return reply.result;
    });
}

long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID) {
    return Plain(J2534Function::PassThruStopMsgFilter, {ChannelID, FilterID});
}

long WINAPI PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber,
                                          unsigned long Voltage) {
    return Plain(J2534Function::PassThruSetProgrammingVoltage, {DeviceID, PinNumber, Voltage});
}

long WINAPI PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                char* pApiVersion) {
    return Guarded([&]() -> long {
        const Reply reply = Answered(Shape(J2534Function::PassThruReadVersion, {DeviceID},
                                           {pFirmwareVersion, pDllVersion, pApiVersion}));
        if (reply.result == STATUS_NOERROR && reply.texts.size() == 3) {
            CopyText(reply.texts[0], pFirmwareVersion);
            CopyText(reply.texts[1], pDllVersion);
            CopyText(reply.texts[2], pApiVersion);
        }
        return reply.result;
    });
}

long WINAPI PassThruGetLastError(char* pErrorDescription) {
    return Guarded([&]() -> long {
        if (!pErrorDescription)
            return Answered(Shape(J2534Function::PassThruGetLastError, {}, {pErrorDescription}))
                .result;
        Replay& replay = State();
        SrwGuard guard(replay.lock);
        CopyText(!replay.openProblem.empty() ? replay.openProblem
                 : replay.conversation       ? replay.conversation->LastError(GetCurrentThreadId())
                                             : "No recording is open: PassThruOpen comes first",
                 pErrorDescription);
        return static_cast<long>(STATUS_NOERROR);
    });
}

long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                          void* pOutput) {
    return Guarded([&]() -> long {
        const Reply reply = Answered(IoctlShape(ChannelID, IoctlID, pInput, pOutput));
        IoctlOutputs(IoctlID, reply, pInput, pOutput);
        return reply.result;
    });
}
