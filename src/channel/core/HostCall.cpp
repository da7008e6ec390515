#include "channel/core/CallFrames.h"

#include <algorithm>
#include <cstring>

namespace {

// A pointer of the application's that was not null stays not null: the
// adapter sees this when there is nothing of its own to point at.
unsigned long Placeholder[2] = {};

bool ReadByteArray(FrameReader& in, std::vector<unsigned char>& bytes, SBYTE_ARRAY& array) {
    std::uint32_t count = 0, hasBytes = 0;
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
    if (!in.U32(count) || !in.U32(hasBytes) || hasBytes > 1 ||
        (hasBytes && (!in.Block(data, size, PassThruMaxData) || size != count)))
        return false;
    bytes.assign(data, data + size);
    bytes.resize(std::max<std::size_t>(bytes.size(), 1));
    array = {count, hasBytes ? bytes.data() : nullptr};
    return true;
}

} // namespace

bool HostCall::Decode(const unsigned char* data, std::size_t size) {
    FrameReader in(data, size);
    std::uint32_t magic = 0, function = 0;
    if (!in.U32(magic) || magic != CallMagic || !in.U32(function) ||
        function >= static_cast<std::uint32_t>(J2534Function::Count) || !in.U32(present_) ||
        present_ >= 1u << PointerCounts[function])
        return false;
    function_ = static_cast<J2534Function>(function);
    for (unsigned long& value : values_)
        if (!in.U32(value))
            return false;
    messages_.assign(1, PASSTHRU_MSG{});
    asked_ = 0;
    const auto out = [&](int pointer) { return !Present(pointer) || in.U32(outs_[0]); };
    const auto message = [&](int pointer, std::size_t index) {
        return !Present(pointer) || in.Message(messages_[index]);
    };
    switch (function_) {
    case J2534Function::PassThruOpen:
        if (Present(0) && !in.Text(name_, MaxNameSize, hasName_))
            return false;
        return out(1) && in.AtEnd();
    case J2534Function::PassThruConnect:
        return out(0) && in.AtEnd();
    case J2534Function::PassThruReadMsgs:
    case J2534Function::PassThruWriteMsgs:
        if (!out(1) || outs_[0] > MaxMessagesPerCall)
            return false;
        asked_ = Present(1) ? static_cast<std::uint32_t>(outs_[0]) : 0;
        messages_.resize(std::max<std::size_t>(asked_, 1));
        if (function_ == J2534Function::PassThruReadMsgs)
            for (PASSTHRU_MSG& message : messages_)
                MarkUntouched(message);
        if (function_ == J2534Function::PassThruWriteMsgs && Present(0))
            for (std::uint32_t i = 0; i < asked_; ++i)
                if (!in.Message(messages_[i]))
                    return false;
        return in.AtEnd();
    case J2534Function::PassThruStartPeriodicMsg:
        return message(0, 0) && out(1) && in.AtEnd();
    case J2534Function::PassThruStartMsgFilter:
        messages_.resize(3);
        return message(0, 0) && message(1, 1) && message(2, 2) && out(3) && in.AtEnd();
    case J2534Function::PassThruReadVersion:
    case J2534Function::PassThruGetLastError:
        for (char* text : texts_)
            MarkUntouched(reinterpret_cast<unsigned char*>(text), PassThruTextSize);
        return in.AtEnd();
    case J2534Function::PassThruIoctl:
        return DecodeIoctl(in) && in.AtEnd();
    default:
        return in.AtEnd();
    }
}

bool HostCall::DecodeIoctl(FrameReader& in) {
    switch (DataOf(values_[1])) {
    case IoctlData::ConfigList: {
        std::uint32_t hasPairs = 0;
        if (!Present(0))
            return true;
        if (!in.U32(configCount_) || !in.U32(hasPairs) || hasPairs > 1 ||
            (hasPairs && configCount_ > MaxConfigPairs))
            return false;
        config_.assign(std::max<std::uint32_t>(hasPairs ? configCount_ : 0, 1), SCONFIG{});
        for (std::uint32_t i = 0; hasPairs && i < configCount_; ++i)
            if (!in.U32(config_[i].Parameter) || !in.U32(config_[i].Value))
                return false;
        configPairs_ = hasPairs == 1;
        configList_ = {configCount_, configPairs_ ? config_.data() : nullptr};
        return true;
    }
    case IoctlData::OutValue:
        return !Present(1) || in.U32(outs_[0]);
    case IoctlData::FiveBaud:
    case IoctlData::BytesIn: {
        if (Present(0) && !ReadByteArray(in, bytesIn_, arrayIn_))
            return false;
        std::uint32_t count = 0, hasBytes = 0;
        if (!Present(1) || DataOf(values_[1]) == IoctlData::BytesIn)
            return true;
        if (!in.U32(count) || !in.U32(hasBytes) || hasBytes > 1)
            return false;
        bytesOut_.resize(PassThruMaxData);
        MarkUntouched(bytesOut_.data(), PassThruMaxData);
        outputBytes_ = hasBytes == 1;
        outputRoom_ = std::min<std::uint32_t>(count, PassThruMaxData);
        arrayOut_ = {count, outputBytes_ ? bytesOut_.data() : nullptr};
        return true;
    }
    case IoctlData::FastInit:
        messages_.resize(2);
        MarkUntouched(messages_[1]);
        return !Present(0) || in.Message(messages_[0]);
    case IoctlData::None:
        return true;
    default:
        // A vendor's ioctl crosses only with nothing to carry.
        return present_ == 0;
    }
}

CallReply HostCall::Invoke(const J2534Functions& adapter) {
    PASSTHRU_MSG* const msgs = messages_.data();
    unsigned long* const out = Pointer(0, outs_);
    const unsigned long* v = values_;
    CallReply reply;
#define PXM_CALL(name, ...)                                                                        \
    if (!adapter.name)                                                                             \
        return reply;                                                                              \
    reply.provided = true;                                                                         \
    reply.result = adapter.name(__VA_ARGS__);                                                      \
    return reply
    switch (function_) {
    case J2534Function::PassThruOpen:
        PXM_CALL(PassThruOpen, Pointer(0, name_), Pointer(1, outs_));
    case J2534Function::PassThruClose:
        PXM_CALL(PassThruClose, v[0]);
    case J2534Function::PassThruConnect:
        PXM_CALL(PassThruConnect, v[0], v[1], v[2], v[3], out);
    case J2534Function::PassThruDisconnect:
        PXM_CALL(PassThruDisconnect, v[0]);
    case J2534Function::PassThruReadMsgs:
        PXM_CALL(PassThruReadMsgs, v[0], Pointer(0, msgs), Pointer(1, outs_), v[1]);
    case J2534Function::PassThruWriteMsgs:
        PXM_CALL(PassThruWriteMsgs, v[0], Pointer(0, msgs), Pointer(1, outs_), v[1]);
    case J2534Function::PassThruStartPeriodicMsg:
        PXM_CALL(PassThruStartPeriodicMsg, v[0], Pointer(0, msgs), Pointer(1, outs_), v[1]);
    case J2534Function::PassThruStopPeriodicMsg:
        PXM_CALL(PassThruStopPeriodicMsg, v[0], v[1]);
    case J2534Function::PassThruStartMsgFilter:
        PXM_CALL(PassThruStartMsgFilter, v[0], v[1], Pointer(0, msgs), Pointer(1, msgs + 1),
                 Pointer(2, msgs + 2), Pointer(3, outs_));
    case J2534Function::PassThruStopMsgFilter:
        PXM_CALL(PassThruStopMsgFilter, v[0], v[1]);
    case J2534Function::PassThruSetProgrammingVoltage:
        PXM_CALL(PassThruSetProgrammingVoltage, v[0], v[1], v[2]);
    case J2534Function::PassThruReadVersion:
        PXM_CALL(PassThruReadVersion, v[0], Pointer(0, texts_[0]), Pointer(1, texts_[1]),
                 Pointer(2, texts_[2]));
    case J2534Function::PassThruGetLastError:
        PXM_CALL(PassThruGetLastError, Pointer(0, texts_[0]));
    case J2534Function::PassThruIoctl:
        PXM_CALL(PassThruIoctl, v[0], v[1], IoctlPointer(0), IoctlPointer(1));
    default:
        return reply;
    }
#undef PXM_CALL
}

void* HostCall::IoctlPointer(int pointer) {
    if (!Present(pointer))
        return nullptr;
    switch (DataOf(values_[1])) {
    case IoctlData::ConfigList:
        return pointer == 0 ? static_cast<void*>(&configList_) : Placeholder;
    case IoctlData::OutValue:
        return pointer == 1 ? outs_ : Placeholder;
    case IoctlData::FiveBaud:
        return pointer == 0 ? &arrayIn_ : &arrayOut_;
    case IoctlData::BytesIn:
        return pointer == 0 ? static_cast<void*>(&arrayIn_) : Placeholder;
    case IoctlData::FastInit:
        return &messages_[pointer];
    default:
        return Placeholder;
    }
}

void HostCall::EncodeReply(const CallReply& reply, std::vector<unsigned char>& frame) const {
    frame.clear();
    FrameWriter out(frame);
    out.U32(ReplyMagic);
    out.U32(static_cast<std::uint32_t>(function_));
    out.U32(reply.provided);
    out.U32(static_cast<std::uint32_t>(reply.result));
    if (!reply.provided)
        return;
    const auto value = [&](int pointer) {
        if (Present(pointer))
            out.U32(static_cast<std::uint32_t>(outs_[0]));
    };
    switch (function_) {
    case J2534Function::PassThruOpen:
    case J2534Function::PassThruStartPeriodicMsg:
    case J2534Function::PassThruWriteMsgs:
        return value(1);
    case J2534Function::PassThruConnect:
        return value(0);
    case J2534Function::PassThruStartMsgFilter:
        return value(3);
    case J2534Function::PassThruReadMsgs: {
        // No more than the application has room for, whatever the adapter says.
        const std::uint32_t count =
            Present(1) ? static_cast<std::uint32_t>(std::min<unsigned long>(outs_[0], asked_)) : 0;
        if (Present(0)) {
            out.U32(count);
            for (std::uint32_t i = 0; i < count; ++i)
                out.FilledMessage(messages_[i]);
        }
        return value(1);
    }
    case J2534Function::PassThruReadVersion:
    case J2534Function::PassThruGetLastError:
        for (int i = 0; i < 3; ++i)
            if (Present(i))
                out.WrittenText(texts_[i], PassThruTextSize);
        return;
    case J2534Function::PassThruIoctl:
        return EncodeIoctlReply(out);
    default:
        return;
    }
}

void HostCall::EncodeIoctlReply(FrameWriter& out) const {
    switch (DataOf(values_[1])) {
    case IoctlData::ConfigList:
        if (values_[1] == GET_CONFIG && Present(0) && configPairs_)
            for (std::uint32_t i = 0; i < configCount_; ++i)
                out.U32(static_cast<std::uint32_t>(config_[i].Value));
        return;
    case IoctlData::OutValue:
        if (Present(1))
            out.U32(static_cast<std::uint32_t>(outs_[0]));
        return;
    case IoctlData::FiveBaud:
        if (Present(1)) {
            const auto count = static_cast<std::uint32_t>(arrayOut_.NumOfBytes);
            out.U32(count);
            out.U32(outputBytes_);
            if (outputBytes_)
                out.WrittenBytes(bytesOut_.data(), outputRoom_);
        }
        return;
    case IoctlData::FastInit:
        if (Present(1))
            out.FilledMessage(messages_[1]);
        return;
    default:
        return;
    }
}
