// Calls through the channel's frames against an adapter made for the test:
// what the application sees, and what the adapter is given, are the same as
// when the application calls the adapter itself.

#include "channel/core/CallFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// What the adapter was given, call by call, as text.
std::string seen;

void See(const char* what, unsigned long value) {
    seen += std::string(what) + "=" + std::to_string(value) + " ";
}

void SeeMessage(const PASSTHRU_MSG* msg) {
    if (!msg)
        return See("msg", 0);
    See("protocol", msg->ProtocolID);
    See("tx", msg->TxFlags);
    See("size", msg->DataSize);
    seen += std::string(reinterpret_cast<const char*>(msg->Data),
                        std::min<unsigned long>(msg->DataSize, PassThruMaxData)) +
            " ";
}

void Fill(PASSTHRU_MSG& msg, unsigned long protocol, unsigned long size, unsigned char seed) {
    msg.ProtocolID = protocol;
    msg.RxStatus = seed;
    msg.TxFlags = 0;
    msg.Timestamp = 1000u * seed;
    msg.DataSize = size;
    msg.ExtraDataIndex = size / 2;
    for (unsigned long i = 0; i < std::min(size, PassThruMaxData); ++i)
        msg.Data[i] = static_cast<unsigned char>(seed + i);
}

long WINAPI FakeOpen(void* pName, unsigned long* pDeviceID) {
    seen += pName ? std::string("name=") + static_cast<const char*>(pName) + " " : "no name ";
    if (!pDeviceID)
        return ERR_NULL_PARAMETER;
    *pDeviceID = 7;
    return STATUS_NOERROR;
}

long WINAPI FakeClose(unsigned long device) {
    See("close", device);
    return device == 7 ? STATUS_NOERROR : ERR_INVALID_DEVICE_ID;
}

long WINAPI FakeConnect(unsigned long device, unsigned long protocol, unsigned long flags,
                        unsigned long baud, unsigned long* pChannelID) {
    See("device", device), See("protocol", protocol), See("flags", flags), See("baud", baud);
    if (flags == 0xFF)
        return ERR_INVALID_FLAGS;
    *pChannelID = device * 100 + protocol;
    return STATUS_NOERROR;
}

long WINAPI FakeDisconnect(unsigned long channel) {
    See("disconnect", channel);
    return STATUS_NOERROR;
}

// Three messages of different sizes, as many as asked for.
long WINAPI FakeRead(unsigned long channel, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                     unsigned long timeout) {
    See("channel", channel), See("timeout", timeout);
    if (!pMsg || !pNumMsgs)
        return ERR_NULL_PARAMETER;
    // Refused without a word to the buffer or the count, as adapters do.
    if (channel == 999)
        return ERR_INVALID_CHANNEL_ID;
    const unsigned long sizes[] = {12, 0, PassThruMaxData};
    const unsigned long count = std::min<unsigned long>(*pNumMsgs, 3);
    for (unsigned long i = 0; i < count; ++i)
        Fill(pMsg[i], CAN, sizes[i], static_cast<unsigned char>(0x30 + i));
    // The first one copied whole, as adapters that keep whole messages do:
    // zeros past its data.
    if (count > 0)
        std::memset(pMsg[0].Data + sizes[0], 0, PassThruMaxData - sizes[0]);
    *pNumMsgs = count;
    return count ? STATUS_NOERROR : ERR_BUFFER_EMPTY;
}

long WINAPI FakeWrite(unsigned long channel, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                      unsigned long timeout) {
    See("channel", channel), See("timeout", timeout);
    if (!pMsg || !pNumMsgs)
        return ERR_NULL_PARAMETER;
    for (unsigned long i = 0; i < *pNumMsgs; ++i)
        SeeMessage(&pMsg[i]);
    if (timeout == 1) {
        --*pNumMsgs;
        return ERR_TIMEOUT;
    }
    return STATUS_NOERROR;
}

long WINAPI FakeStartPeriodic(unsigned long channel, PASSTHRU_MSG* pMsg, unsigned long* pMsgID,
                              unsigned long interval) {
    See("channel", channel), See("interval", interval), SeeMessage(pMsg);
    if (!pMsgID)
        return ERR_NULL_PARAMETER;
    *pMsgID = 40 + interval;
    return STATUS_NOERROR;
}

long WINAPI FakeStopPeriodic(unsigned long channel, unsigned long id) {
    See("channel", channel), See("id", id);
    return ERR_INVALID_MSG_ID;
}

long WINAPI FakeStartFilter(unsigned long channel, unsigned long type, PASSTHRU_MSG* pMask,
                            PASSTHRU_MSG* pPattern, PASSTHRU_MSG* pFlow, unsigned long* pFilterID) {
    See("channel", channel), See("type", type);
    SeeMessage(pMask), SeeMessage(pPattern), SeeMessage(pFlow);
    if (!pFilterID)
        return ERR_NULL_PARAMETER;
    *pFilterID = (pFlow ? 100 : 0) + type;
    return STATUS_NOERROR;
}

long WINAPI FakeStopFilter(unsigned long channel, unsigned long id) {
    See("channel", channel), See("filter", id);
    return STATUS_NOERROR;
}

long WINAPI FakeReadVersion(unsigned long device, char* firmware, char* dll, char* api) {
    See("device", device);
    for (const auto& [text, value] :
         {std::pair{firmware, "1.02"}, std::pair{dll, "3.4.5.6"}, std::pair{api, "04.04"}})
        if (text)
            std::strcpy(text, value);
    return firmware && dll && api ? STATUS_NOERROR : ERR_NULL_PARAMETER;
}

long WINAPI FakeGetLastError(char* text) {
    if (!text)
        return ERR_NULL_PARAMETER;
    std::strcpy(text, "the fake's own words");
    return STATUS_NOERROR;
}

long WINAPI FakeIoctl(unsigned long channel, unsigned long id, void* input, void* output) {
    See("channel", channel), See("ioctl", id), See("input", input != nullptr),
        See("output", output != nullptr);
    switch (id) {
    case GET_CONFIG:
    case SET_CONFIG: {
        const auto* list = static_cast<SCONFIG_LIST*>(input);
        if (!list || !list->ConfigPtr)
            return ERR_NULL_PARAMETER;
        for (unsigned long i = 0; i < list->NumOfParams; ++i) {
            See("parameter", list->ConfigPtr[i].Parameter), See("value", list->ConfigPtr[i].Value);
            if (id == GET_CONFIG)
                list->ConfigPtr[i].Value = list->ConfigPtr[i].Parameter * 10;
        }
        return STATUS_NOERROR;
    }
    case READ_VBATT:
        if (!output)
            return ERR_NULL_PARAMETER;
        *static_cast<unsigned long*>(output) = 12345;
        return STATUS_NOERROR;
    case FIVE_BAUD_INIT: {
        const auto* in = static_cast<SBYTE_ARRAY*>(input);
        auto* out = static_cast<SBYTE_ARRAY*>(output);
        if (!in || !out || !in->BytePtr || !out->BytePtr)
            return ERR_NULL_PARAMETER;
        See("address", in->BytePtr[0]), See("room", out->NumOfBytes);
        // Two bytes written into a room of two, and the count of a longer answer.
        out->NumOfBytes = out->NumOfBytes == 2 ? 64 : 2;
        out->BytePtr[0] = 0x08;
        out->BytePtr[1] = 0x8F;
        return STATUS_NOERROR;
    }
    case FAST_INIT: {
        const auto* in = static_cast<PASSTHRU_MSG*>(input);
        auto* out = static_cast<PASSTHRU_MSG*>(output);
        SeeMessage(in);
        if (!in || !out)
            return ERR_NULL_PARAMETER;
        Fill(*out, in->ProtocolID, 3, 0xC1);
        return STATUS_NOERROR;
    }
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE: {
        const auto* in = static_cast<SBYTE_ARRAY*>(input);
        if (!in || !in->BytePtr)
            return ERR_NULL_PARAMETER;
        seen += std::string(reinterpret_cast<const char*>(in->BytePtr), in->NumOfBytes) + " ";
        return STATUS_NOERROR;
    }
    default:
        return STATUS_NOERROR;
    }
}

J2534Functions Fake() {
    J2534Functions api;
    api.PassThruOpen = FakeOpen;
    api.PassThruClose = FakeClose;
    api.PassThruConnect = FakeConnect;
    api.PassThruDisconnect = FakeDisconnect;
    api.PassThruReadMsgs = FakeRead;
    api.PassThruWriteMsgs = FakeWrite;
    api.PassThruStartPeriodicMsg = FakeStartPeriodic;
    api.PassThruStopPeriodicMsg = FakeStopPeriodic;
    api.PassThruStartMsgFilter = FakeStartFilter;
    api.PassThruStopMsgFilter = FakeStopFilter;
    api.PassThruReadVersion = FakeReadVersion;
    api.PassThruGetLastError = FakeGetLastError;
    api.PassThruIoctl = FakeIoctl;
    // PassThruSetProgrammingVoltage is left out, as some adapters leave it.
    return api;
}

// The application's memory for one call, every byte set to a pattern first
// so that a byte written by either way shows.
struct Memory {
    Memory() { std::memset(static_cast<void*>(this), 0xCD, sizeof *this); }
    PASSTHRU_MSG msgs[6];
    unsigned long number;
    char texts[3][PassThruTextSize];
    SCONFIG pairs[3];
    SCONFIG_LIST list;
    unsigned char bytesIn[8], bytesOut[8];
    SBYTE_ARRAY arrayIn, arrayOut;
};

// Calls the adapter with the application's arguments, as the library does in-process.
long Direct(const J2534Functions& api, const CallArguments& c) {
    const unsigned long* v = c.values;
    void* const* p = c.pointers;
    const auto msgs = [&](int i) { return static_cast<PASSTHRU_MSG*>(p[i]); };
    const auto number = [&](int i) { return static_cast<unsigned long*>(p[i]); };
    const auto text = [&](int i) { return static_cast<char*>(p[i]); };
    switch (c.function) {
    case J2534Function::PassThruOpen:
        return api.PassThruOpen(p[0], number(1));
    case J2534Function::PassThruClose:
        return api.PassThruClose(v[0]);
    case J2534Function::PassThruConnect:
        return api.PassThruConnect(v[0], v[1], v[2], v[3], number(0));
    case J2534Function::PassThruDisconnect:
        return api.PassThruDisconnect(v[0]);
    case J2534Function::PassThruReadMsgs:
        return api.PassThruReadMsgs(v[0], msgs(0), number(1), v[1]);
    case J2534Function::PassThruWriteMsgs:
        return api.PassThruWriteMsgs(v[0], msgs(0), number(1), v[1]);
    case J2534Function::PassThruStartPeriodicMsg:
        return api.PassThruStartPeriodicMsg(v[0], msgs(0), number(1), v[1]);
    case J2534Function::PassThruStopPeriodicMsg:
        return api.PassThruStopPeriodicMsg(v[0], v[1]);
    case J2534Function::PassThruStartMsgFilter:
        return api.PassThruStartMsgFilter(v[0], v[1], msgs(0), msgs(1), msgs(2), number(3));
    case J2534Function::PassThruStopMsgFilter:
        return api.PassThruStopMsgFilter(v[0], v[1]);
    case J2534Function::PassThruSetProgrammingVoltage:
        return api.PassThruSetProgrammingVoltage
                   ? api.PassThruSetProgrammingVoltage(v[0], v[1], v[2])
                   : -1;
    case J2534Function::PassThruReadVersion:
        return api.PassThruReadVersion(v[0], text(0), text(1), text(2));
    case J2534Function::PassThruGetLastError:
        return api.PassThruGetLastError(text(0));
    case J2534Function::PassThruIoctl:
        return api.PassThruIoctl(v[0], v[1], p[0], p[1]);
    default:
        return -2;
    }
}

// The same call through the frames both ways; -1 when the adapter has no
// such function.
long Through(const J2534Functions& api, const CallArguments& call) {
    std::vector<unsigned char> request, reply;
    const std::string refused = EncodeCall(call, request);
    EXPECT_EQ(refused, "");
    HostCall host;
    EXPECT_TRUE(host.Decode(request.data(), request.size()));
    host.EncodeReply(host.Invoke(api), reply);
    CallReply answer;
    EXPECT_TRUE(DecodeReply(reply.data(), reply.size(), call, answer));
    return answer.provided ? answer.result : -1;
}

struct Outcome {
    long result;
    std::string seen;
    std::string memory;
};

using Setup = std::function<CallArguments(Memory&)>;

Outcome MakeCall(const Setup& setup, bool throughChannel) {
    Memory memory;
    const CallArguments call = setup(memory);
    seen.clear();
    const long result = throughChannel ? Through(Fake(), call) : Direct(Fake(), call);
    return {result, seen, std::string(reinterpret_cast<const char*>(&memory), sizeof memory)};
}

CallArguments Call(J2534Function function, std::vector<unsigned long> values,
                   std::vector<void*> pointers) {
    CallArguments call;
    call.function = function;
    std::copy(values.begin(), values.end(), call.values);
    std::copy(pointers.begin(), pointers.end(), call.pointers);
    return call;
}

using F = J2534Function;

const std::pair<const char*, Setup> Calls[] = {
    {"OpenWithoutName",
     [](Memory& m) {
         return Call(F::PassThruOpen, {}, {nullptr, &m.number});
     }},
    {"OpenWithName",
     [](Memory& m) {
         CallArguments call = Call(F::PassThruOpen, {}, {m.texts[0], &m.number});
         std::strcpy(m.texts[0], "J2534-2:");
         call.name = m.texts[0];
         return call;
     }},
    {"OpenWithoutDeviceId", [](Memory&) { return Call(F::PassThruOpen, {}, {}); }},
    {"Close", [](Memory&) { return Call(F::PassThruClose, {7}, {}); }},
    {"Connect",
     [](Memory& m) {
         return Call(F::PassThruConnect, {7, CAN, 0x800, 500000}, {&m.number});
     }},
    {"ConnectRefused",
     [](Memory& m) {
         return Call(F::PassThruConnect, {7, CAN, 0xFF, 500000}, {&m.number});
     }},
    {"Disconnect", [](Memory&) { return Call(F::PassThruDisconnect, {705}, {}); }},
    {"ReadFewerThanAsked",
     [](Memory& m) {
         m.number = 5;
         return Call(F::PassThruReadMsgs, {705, 100}, {m.msgs, &m.number});
     }},
    {"ReadAsManyAsAsked",
     [](Memory& m) {
         m.number = 2;
         return Call(F::PassThruReadMsgs, {705, 0}, {m.msgs, &m.number});
     }},
    {"ReadNothing",
     [](Memory& m) {
         m.number = 0;
         return Call(F::PassThruReadMsgs, {705, 0}, {m.msgs, &m.number});
     }},
    {"ReadWithoutCount",
     [](Memory& m) {
         return Call(F::PassThruReadMsgs, {705, 0}, {m.msgs});
     }},
    {"Write",
     [](Memory& m) {
         Fill(m.msgs[0], CAN, 12, 1), Fill(m.msgs[1], CAN, PassThruMaxData, 2),
             Fill(m.msgs[2], CAN, 5000, 3);
         m.number = 3;
         return Call(F::PassThruWriteMsgs, {705, 0}, {m.msgs, &m.number});
     }},
    {"WriteTimedOut",
     [](Memory& m) {
         Fill(m.msgs[0], ISO15765, 6, 4), Fill(m.msgs[1], ISO15765, 7, 5);
         m.number = 2;
         return Call(F::PassThruWriteMsgs, {705, 1}, {m.msgs, &m.number});
     }},
    {"WriteWithoutMessages",
     [](Memory& m) {
         m.number = 1;
         return Call(F::PassThruWriteMsgs, {705, 0}, {nullptr, &m.number});
     }},
    {"StartPeriodic",
     [](Memory& m) {
         Fill(m.msgs[0], CAN, 8, 9);
         return Call(F::PassThruStartPeriodicMsg, {705, 250}, {m.msgs, &m.number});
     }},
    {"StopPeriodic",
     [](Memory&) {
         return Call(F::PassThruStopPeriodicMsg, {705, 290}, {});
     }},
    {"StartFilterWithoutFlowControl",
     [](Memory& m) {
         Fill(m.msgs[0], CAN, 4, 0xF0), Fill(m.msgs[1], CAN, 4, 0x0F);
         return Call(F::PassThruStartMsgFilter, {705, PASS_FILTER},
                     {m.msgs, m.msgs + 1, nullptr, &m.number});
     }},
    {"StartFlowControlFilter",
     [](Memory& m) {
         Fill(m.msgs[0], ISO15765, 4, 1), Fill(m.msgs[1], ISO15765, 4, 2),
             Fill(m.msgs[2], ISO15765, 4, 3);
         return Call(F::PassThruStartMsgFilter, {705, FLOW_CONTROL_FILTER},
                     {m.msgs, m.msgs + 1, m.msgs + 2, &m.number});
     }},
    {"StopFilter",
     [](Memory&) {
         return Call(F::PassThruStopMsgFilter, {705, 3}, {});
     }},
    {"SetProgrammingVoltageNotProvided",
     [](Memory&) {
         return Call(F::PassThruSetProgrammingVoltage, {7, 15, 18000}, {});
     }},
    {"ReadVersion",
     [](Memory& m) {
         return Call(F::PassThruReadVersion, {7}, {m.texts[0], m.texts[1], m.texts[2]});
     }},
    {"ReadVersionWithANullText",
     [](Memory& m) {
         return Call(F::PassThruReadVersion, {7}, {m.texts[0], nullptr, m.texts[2]});
     }},
    {"GetLastError", [](Memory& m) { return Call(F::PassThruGetLastError, {}, {m.texts[0]}); }},
    {"GetConfig",
     [](Memory& m) {
         m.pairs[0] = {DATA_RATE, 0}, m.pairs[1] = {LOOPBACK, 0}, m.pairs[2] = {ISO15765_STMIN, 0};
         m.list = {3, m.pairs};
         return Call(F::PassThruIoctl, {705, GET_CONFIG}, {&m.list, nullptr});
     }},
    {"SetConfig",
     [](Memory& m) {
         m.pairs[0] = {LOOPBACK, 1};
         m.list = {1, m.pairs};
         return Call(F::PassThruIoctl, {705, SET_CONFIG}, {&m.list, nullptr});
     }},
    {"GetConfigWithoutPairs",
     [](Memory& m) {
         m.list = {3, nullptr};
         return Call(F::PassThruIoctl, {705, GET_CONFIG}, {&m.list, nullptr});
     }},
    {"ReadBattery",
     [](Memory& m) {
         return Call(F::PassThruIoctl, {7, READ_VBATT}, {nullptr, &m.number});
     }},
    {"ReadBatteryWithoutRoom",
     [](Memory&) {
         return Call(F::PassThruIoctl, {7, READ_VBATT}, {});
     }},
    {"FiveBaudInit",
     [](Memory& m) {
         m.bytesIn[0] = 0x33;
         m.arrayIn = {1, m.bytesIn};
         m.arrayOut = {sizeof m.bytesOut, m.bytesOut};
         return Call(F::PassThruIoctl, {705, FIVE_BAUD_INIT}, {&m.arrayIn, &m.arrayOut});
     }},
    {"FiveBaudInitSayingMoreThanItsRoom",
     [](Memory& m) {
         m.bytesIn[0] = 0x33;
         m.arrayIn = {1, m.bytesIn};
         m.arrayOut = {2, m.bytesOut};
         return Call(F::PassThruIoctl, {705, FIVE_BAUD_INIT}, {&m.arrayIn, &m.arrayOut});
     }},
    {"FastInit",
     [](Memory& m) {
         Fill(m.msgs[0], ISO14230, 5, 0x81);
         return Call(F::PassThruIoctl, {705, FAST_INIT}, {m.msgs, m.msgs + 1});
     }},
    {"ClearRxBufferWithPointersGiven",
     [](Memory& m) {
         return Call(F::PassThruIoctl, {705, CLEAR_RX_BUFFER}, {&m.number, &m.number});
     }},
    {"AddToLookupTable",
     [](Memory& m) {
         std::memcpy(m.bytesIn, "\x10\x20\x30", 3);
         m.arrayIn = {3, m.bytesIn};
         return Call(F::PassThruIoctl, {705, ADD_TO_FUNCT_MSG_LOOKUP_TABLE}, {&m.arrayIn, nullptr});
     }},
    {"ReadMoreThanACallCarries",
     [](Memory& m) {
         m.number = MaxMessagesPerCall + 904;
         return Call(F::PassThruReadMsgs, {705, 0}, {m.msgs, &m.number});
     }},
    {"VendorIoctlWithoutData",
     [](Memory&) {
         return Call(F::PassThruIoctl, {705, 0x10000}, {nullptr, nullptr});
     }},
    {"ReadOnABadChannel",
     [](Memory& m) {
         Fill(m.msgs[0], CAN, 4, 7);
         m.number = 2;
         return Call(F::PassThruReadMsgs, {999, 0}, {m.msgs, &m.number});
     }},
};

class EveryCall : public testing::TestWithParam<std::pair<const char*, Setup>> {};

TEST_P(EveryCall, GivesWhatTheAdapterGaveAndGivesTheAdapterWhatTheApplicationGave) {
    const Outcome direct = MakeCall(GetParam().second, false);
    const Outcome through = MakeCall(GetParam().second, true);
    EXPECT_EQ(through.result, direct.result);
    EXPECT_EQ(through.seen, direct.seen);
    EXPECT_TRUE(through.memory == direct.memory) << "the application's memory differs";
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryCall, testing::ValuesIn(Calls),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(CallFrames, WhatCantCrossIsRefusedWithAReason) {
    Memory m;
    m.number = MaxMessagesPerCall + 1;
    const struct {
        CallArguments call;
        const char* reason;
    } cases[] = {
        {Call(F::PassThruIoctl, {705, 0x10000}, {&m.number, &m.number}),
         "vendor IoctlID 0x10000 can't cross"},
        {Call(F::PassThruIoctl, {705, 0x10000}, {nullptr, &m.number}),
         "vendor IoctlID 0x10000 can't cross"},
        {Call(F::PassThruWriteMsgs, {705, 0}, {m.msgs, &m.number}),
         "4097 messages: at most 4096 cross in one call"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> frame;
        const std::string refused = EncodeCall(c.call, frame);
        EXPECT_NE(refused.find(c.reason), std::string::npos) << refused;
        EXPECT_TRUE(frame.empty());
    }
}

// A real call's frames, both ways.
struct Frames {
    Memory memory;
    CallArguments call;
    std::vector<unsigned char> request, reply;
};

void MakeFrames(const Setup& setup, Frames& frames) {
    frames.call = setup(frames.memory);
    EncodeCall(frames.call, frames.request);
    HostCall host;
    ASSERT_TRUE(host.Decode(frames.request.data(), frames.request.size()));
    host.EncodeReply(host.Invoke(Fake()), frames.reply);
}

void Put(std::vector<unsigned char>& frame, std::size_t at, std::uint32_t value) {
    ASSERT_LE(at + 4, frame.size());
    std::memcpy(frame.data() + at, &value, 4);
}

// A reply that does not answer its call leaves the application's memory as it was.
void ExpectRefused(const Frames& frames, const std::vector<unsigned char>& reply,
                   const std::string& what) {
    Frames copy = frames;
    CallArguments call = copy.call;
    // The call's pointers into the copy's memory.
    for (void*& pointer : call.pointers)
        if (pointer)
            pointer = reinterpret_cast<char*>(&copy.memory) +
                      (static_cast<char*>(pointer) - reinterpret_cast<const char*>(&frames.memory));
    const std::string before(reinterpret_cast<const char*>(&copy.memory), sizeof copy.memory);
    CallReply answer;
    EXPECT_FALSE(DecodeReply(reply.data(), reply.size(), call, answer)) << what;
    EXPECT_TRUE(before ==
                std::string(reinterpret_cast<const char*>(&copy.memory), sizeof copy.memory))
        << what << ": the application's memory was written";
}

TEST(CallFrames, EveryCutOfAFrameIsRefused) {
    for (const auto& [name, setup] : Calls) {
        Frames frames;
        MakeFrames(setup, frames);
        for (std::size_t size = 0; size < frames.request.size(); ++size) {
            HostCall host;
            EXPECT_FALSE(host.Decode(frames.request.data(), size)) << name << " cut at " << size;
        }
        for (std::size_t size = 0; size < frames.reply.size(); ++size)
            ExpectRefused(frames, {frames.reply.begin(), frames.reply.begin() + size},
                          std::string(name) + " cut at " + std::to_string(size));
    }
}

// ReadFewerThanAsked's reply: magic, function, provided, result, then the
// count at 16 and three messages (12, 0 and 4128 bytes: at 20, 68 and 104),
// each whether the adapter wrote it, its six fields, how much of its data
// the adapter wrote, and the data's bytes (a count, then the bytes), then
// NumMsgs.
TEST(CallFrames, AReplyThatDoesNotAnswerItsCallIsRefusedWholeAndWritesNothing) {
    Frames frames;
    MakeFrames(Calls[7].second, frames);
    ASSERT_STREQ(Calls[7].first, "ReadFewerThanAsked");
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"OtherMagic", 0, 0x52584D51},
        {"OtherFunction", 4, static_cast<std::uint32_t>(F::PassThruWriteMsgs)},
        {"ProvidedNeitherYesNorNo", 8, 2},
        {"MoreMessagesThanAsked", 16, 6},
        {"WrittenNeitherYesNorNo", 20, 2},
        {"DataShorterThanItsDataSize", 52, 11},
        {"WrittenShorterThanItsDataSize", 48, 11},
        {"WrittenBeyondAMessage", 132, PassThruMaxData + 1},
        {"DataSizeBeyondTheData", 40, 5000},
        {"DataBeyondTheFrame", 136, 0xFFFFFFF0},
        {"DataBeyondWhatWasWritten", 100, 1},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> reply = frames.reply;
        Put(reply, c.at, c.value);
        ExpectRefused(frames, reply, c.name);
    }
    std::vector<unsigned char> longer = frames.reply;
    longer.push_back(0);
    ExpectRefused(frames, longer, "ATrailingByte");
}

TEST(CallFrames, ARequestTheHostCantMakeIsRefused) {
    const struct {
        const char* name;
        std::size_t call;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"NoFunction", 7, 4, static_cast<std::uint32_t>(F::Count)},
        {"APointerTheFunctionDoesNotTake", 7, 8, 7},
        {"MoreMessagesThanACallCarries", 7, 28, MaxMessagesPerCall + 1},
        {"AWriteCountingMoreMessagesThanItHolds", 11, 28, 4},
        {"AnIoctlWithoutDefinedData", 23, 16, 0x10000},
        {"MoreParametersThanACallCarries", 23, 28, MaxConfigPairs + 1},
    };
    for (const auto& c : cases) {
        Frames frames;
        MakeFrames(Calls[c.call].second, frames);
        Put(frames.request, c.at, c.value);
        HostCall host;
        EXPECT_FALSE(host.Decode(frames.request.data(), frames.request.size())) << c.name;
    }
}

// ReadVersion's reply: magic, function, provided, result, then each text:
// whether it ends in a NUL (16), its length (20) and its bytes ("1.02").
TEST(CallFrames, AWrittenTextThatCantBeOneIsRefused) {
    Frames frames;
    MakeFrames(Calls[20].second, frames);
    ASSERT_STREQ(Calls[20].first, "ReadVersion");
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"EndedNeitherYesNorNo", 16, 2},
        {"WithItsNulLongerThanItsBuffer", 20, PassThruTextSize},
        {"LongerThanTheFrame", 20, 0xFFFFFFF0},
        {"ANulInsideAText", 24, 0x0032002E},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> reply = frames.reply;
        Put(reply, c.at, c.value);
        ExpectRefused(frames, reply, c.name);
    }
}

// Texts into buffers that end where a page ends, as an application's
// shorter buffer may: only the text and its NUL are read or written, so the
// call neither faults nor writes past the buffer, and gives what the
// adapter gave.
TEST(CallFrames, ATextGoesIntoABufferNoLongerThanItself) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto* pages = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + system.dwPageSize, system.dwPageSize, PAGE_NOACCESS, &old));
    const struct {
        CallArguments call;
        const char* text;
    } cases[] = {
        {Call(F::PassThruGetLastError, {}, {pages + system.dwPageSize - 24}),
         "the fake's own words"},
        {Call(F::PassThruReadVersion, {7},
              {pages + system.dwPageSize - 8, pages + 200, pages + 300}),
         "1.02"},
    };
    for (const auto& c : cases) {
        std::memset(pages, 0xCD, system.dwPageSize);
        seen.clear();
        EXPECT_EQ(Through(Fake(), c.call), STATUS_NOERROR);
        const char* text = static_cast<const char*>(c.call.pointers[0]);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(static_cast<unsigned char>(text[std::strlen(c.text) + 1]), 0xCD)
            << "written past the text's NUL";
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

} // namespace
