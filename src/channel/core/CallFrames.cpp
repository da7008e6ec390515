#include "channel/core/CallFrames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Returns a reference, so that the same helper reads inputs and stores outputs.
unsigned long& Value(void* pointer) {
    return *static_cast<unsigned long*>(pointer);
}

// The flag after the count keeps a null array apart from an empty one: 5 bytes with a null BytePtr
// go as 5, 0 and no block.
void PutByteArray(FrameWriter& out, const SBYTE_ARRAY& array) {
    out.U32(static_cast<std::uint32_t>(array.NumOfBytes));
    out.U32(array.BytePtr != nullptr);
    if (array.BytePtr)
        out.Block(array.BytePtr, static_cast<std::uint32_t>(array.NumOfBytes));
}

// Said after "BUSPEEK_PROBE: ", within a J2534 error text's 79 characters.
std::string TooMany(const char* what, unsigned long count, std::uint32_t most) {
    // snprintf cuts the text at 63 characters; with the 15 of the prefix that makes 78.
    char text[64];
    std::snprintf(text, sizeof text, "%lu %s: at most %u cross in one call", count, what, most);
    return text;
}

// The part of a call's frame that depends on its function.
std::string EncodeInputs(const CallArguments& call, FrameWriter& out) {
    void* const* p = call.pointers;
    switch (call.function) {
    case J2534Function::PassThruOpen:
        if (p[0])
            out.Text(call.name, MaxNameSize);
        if (p[1])
            out.U32(static_cast<std::uint32_t>(Value(p[1])));
        break;
    case J2534Function::PassThruConnect:
        if (p[0])
            out.U32(static_cast<std::uint32_t>(Value(p[0])));
        break;
    case J2534Function::PassThruReadMsgs:
    case J2534Function::PassThruWriteMsgs: {
        unsigned long count = p[1] ? Value(p[1]) : 0;
        // A read may give fewer than asked for: the adapter is asked for what crosses.
        if (call.function == J2534Function::PassThruReadMsgs)
            count = std::min<unsigned long>(count, MaxMessagesPerCall);
        if (count > MaxMessagesPerCall)
            return TooMany("messages", count, MaxMessagesPerCall);
        if (p[1])
            out.U32(static_cast<std::uint32_t>(count));
        if (p[0] && call.function == J2534Function::PassThruWriteMsgs)
            for (unsigned long i = 0; i < count; ++i)
                out.Message(static_cast<const PASSTHRU_MSG*>(p[0])[i]);
        break;
    }
    case J2534Function::PassThruStartPeriodicMsg:
        if (p[0])
            out.Message(*static_cast<const PASSTHRU_MSG*>(p[0]));
        if (p[1])
            out.U32(static_cast<std::uint32_t>(Value(p[1])));
        break;
    case J2534Function::PassThruStartMsgFilter:
        for (int i = 0; i < 3; ++i)
            if (p[i])
                out.Message(*static_cast<const PASSTHRU_MSG*>(p[i]));
        if (p[3])
            out.U32(static_cast<std::uint32_t>(Value(p[3])));
        break;
    case J2534Function::PassThruIoctl:
        switch (DataOf(call.values[1])) {
        case IoctlData::ConfigList:
            if (const auto* list = static_cast<const SCONFIG_LIST*>(p[0])) {
                if (list->ConfigPtr && list->NumOfParams > MaxConfigPairs)
                    return TooMany("parameters", list->NumOfParams, MaxConfigPairs);
                out.U32(static_cast<std::uint32_t>(list->NumOfParams));
                out.U32(list->ConfigPtr != nullptr);
                for (unsigned long i = 0; list->ConfigPtr && i < list->NumOfParams; ++i) {
                    out.U32(static_cast<std::uint32_t>(list->ConfigPtr[i].Parameter));
                    out.U32(static_cast<std::uint32_t>(list->ConfigPtr[i].Value));
                }
            }
            break;
        case IoctlData::OutValue:
            if (p[1])
                out.U32(static_cast<std::uint32_t>(Value(p[1])));
            break;
        case IoctlData::FiveBaud:
        case IoctlData::BytesIn:
            for (int i = 0; i < 2; ++i) {
                const auto* array = static_cast<const SBYTE_ARRAY*>(p[i]);
                if (!array || (i == 1 && DataOf(call.values[1]) == IoctlData::BytesIn))
                    continue;
                // The output's bytes are the adapter's: only its size goes.
                if (i == 0) {
                    if (array->BytePtr && array->NumOfBytes > PassThruMaxData)
                        return TooMany("bytes", array->NumOfBytes, PassThruMaxData);
                    PutByteArray(out, *array);
                } else {
                    out.U32(static_cast<std::uint32_t>(array->NumOfBytes));
                    out.U32(array->BytePtr != nullptr);
                }
            }
            break;
        case IoctlData::FastInit:
            if (p[0])
                out.Message(*static_cast<const PASSTHRU_MSG*>(p[0]));
            break;
        case IoctlData::None:
            break;
        case IoctlData::Unknown: {
            if (!p[0] && !p[1])
                break;
            char text[64];
            std::snprintf(text, sizeof text,
                          "vendor IoctlID 0x%lX can't cross to the adapter's process",
                          call.values[1]);
            return text;
        }
        }
        break;
    default:
        break;
    }
    return {};
}

// A reply's outputs, checked against the call; written into the
// application's pointers only when write is set, so that a reply is
// checked whole before anything of it is used.
bool DecodeOutputs(FrameReader& in, const CallArguments& call, bool write) {
    void* const* p = call.pointers;
    const auto value = [&](void* pointer) {
        unsigned long v = 0;
        if (!pointer)
            return true;
        if (!in.U32(v))
            return false;
        if (write)
            Value(pointer) = v;
        return true;
    };
    const auto message = [&](void* pointer) {
        return !pointer || in.FilledMessage(*static_cast<PASSTHRU_MSG*>(pointer), write);
    };
    switch (call.function) {
    case J2534Function::PassThruOpen:
        return value(p[1]);
    case J2534Function::PassThruConnect:
        return value(p[0]);
    case J2534Function::PassThruReadMsgs: {
        // The count the application gave is still in place: nothing is written yet.
        const unsigned long asked = p[1] ? Value(p[1]) : 0;
        std::uint32_t count = 0;
        if (p[0] && (!in.U32(count) || count > asked))
            return false;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!message(static_cast<PASSTHRU_MSG*>(p[0]) + i))
                return false;
        return value(p[1]);
    }
    case J2534Function::PassThruWriteMsgs:
        return value(p[1]);
    case J2534Function::PassThruStartPeriodicMsg:
        return value(p[1]);
    case J2534Function::PassThruStartMsgFilter:
        return value(p[3]);
    case J2534Function::PassThruReadVersion:
    case J2534Function::PassThruGetLastError:
        // Only the text and its NUL, as an adapter writes it: the
        // application's buffer may be shorter than the most a text holds.
        for (int i = 0; i < 3; ++i)
            if (p[i] && !in.WrittenText(static_cast<char*>(p[i]), PassThruTextSize, write))
                return false;
        return true;
    case J2534Function::PassThruIoctl:
        switch (DataOf(call.values[1])) {
        case IoctlData::ConfigList: {
            const auto* list = static_cast<const SCONFIG_LIST*>(p[0]);
            if (call.values[1] != GET_CONFIG || !list || !list->ConfigPtr)
                return true;
            for (unsigned long i = 0; i < list->NumOfParams; ++i)
                if (!value(&list->ConfigPtr[i].Value))
                    return false;
            return true;
        }
        case IoctlData::OutValue:
            return value(p[1]);
        case IoctlData::FiveBaud: {
            auto* array = static_cast<SBYTE_ARRAY*>(p[1]);
            std::uint32_t count = 0, hasBytes = 0;
            const unsigned char* bytes = nullptr;
            std::uint32_t size = 0;
            if (!array)
                return true;
            // The application's room is its count, still as it gave it.
            const auto room = static_cast<std::uint32_t>(
                std::min<unsigned long>(array->NumOfBytes, PassThruMaxData));
            if (!in.U32(count) || !in.U32(hasBytes) || hasBytes != (array->BytePtr != nullptr) ||
                (hasBytes && !in.Block(bytes, size, room)))
                return false;
            if (write) {
                array->NumOfBytes = count;
                if (size != 0)
                    std::memcpy(array->BytePtr, bytes, size);
            }
            return true;
        }
        case IoctlData::FastInit:
            return message(p[1]);
        default:
            return true;
        }
    default:
        return true;
    }
}

} // namespace

std::string EncodeCall(const CallArguments& call, std::vector<unsigned char>& frame) {
    frame.clear();
    if (call.function >= J2534Function::Count)
        return "not a J2534 function";
    FrameWriter out(frame);
    out.U32(CallMagic);
    out.U32(static_cast<std::uint32_t>(call.function));
    std::uint32_t present = 0;
    // Bit i stands for pointers[i]: with only the first and fourth given, present is 1 + 8 = 9.
    for (int i = 0; i < MaxPointers; ++i)
        present |= call.pointers[i] ? 1u << i : 0u;
    out.U32(present);
    for (const unsigned long value : call.values)
        out.U32(static_cast<std::uint32_t>(value));
    std::string refused = EncodeInputs(call, out);
    if (!refused.empty())
        frame.clear();
    return refused;
}

bool DecodeReply(const unsigned char* data, std::size_t size, const CallArguments& call,
                 CallReply& reply) {
    // Both passes read the same bytes, the first without writing, so a fault in the last field
    // still leaves the caller's memory untouched. data must not change in between, which holds for
    // a frame the lane has copied out of shared memory.
    for (const bool write : {false, true}) {
        FrameReader in(data, size);
        std::uint32_t magic = 0, function = 0, provided = 0, result = 0;
        if (!in.U32(magic) || magic != ReplyMagic || !in.U32(function) ||
            function != static_cast<std::uint32_t>(call.function) || !in.U32(provided) ||
            provided > 1 || !in.U32(result))
            return false;
        // When provided is 0 the frame has to end after the result, and the caller's pointers are
        // left alone.
        if (provided && !DecodeOutputs(in, call, write))
            return false;
        if (!in.AtEnd())
            return false;
        // The cast through int32_t restores the sign: 0xFFFFFFFF becomes -1.
        reply = {provided == 1, static_cast<long>(static_cast<std::int32_t>(result))};
    }
    return true;
}
