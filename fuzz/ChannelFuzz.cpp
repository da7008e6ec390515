// The channel's frames as each side receives them from the other: the first
// byte says which. Even: a call as the host reads it, made on an adapter
// that answers within its buffers but lies about its counts, and its reply
// read back by the application's side. Odd: a reply as the application's
// side reads it, for one of a few calls (the second byte), into memory
// guarded on both sides.
#include "channel/core/CallFrames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

long Open(void*, unsigned long* id) {
    if (id)
        *id = 0xFFFFFFFF;
    return STATUS_NOERROR;
}

long Read(unsigned long, PASSTHRU_MSG* msgs, unsigned long* count, unsigned long) {
    if (!msgs || !count)
        return ERR_NULL_PARAMETER;
    for (unsigned long i = 0; i < *count; ++i)
        msgs[i].DataSize = 0xFFFFFFFF; // more than a message holds
    *count += 7;
    return STATUS_NOERROR;
}

long Texts(unsigned long, char* a, char* b, char* c) {
    for (char* text : {a, b, c})
        if (text)
            std::memset(text, 'x', PassThruTextSize); // no NUL
    return STATUS_NOERROR;
}

long Ioctl(unsigned long, unsigned long id, void*, void* output) {
    if (id == FIVE_BAUD_INIT && output)
        static_cast<SBYTE_ARRAY*>(output)->NumOfBytes = 0xFFFFFFFF;
    return STATUS_NOERROR;
}

J2534Functions Liar() {
    J2534Functions api;
    api.PassThruOpen = Open;
    api.PassThruReadMsgs = Read;
    api.PassThruReadVersion = Texts;
    api.PassThruIoctl = Ioctl;
    return api;
}

// The application's memory, with guards around it that nothing may touch.
struct Guarded {
    unsigned char before[64];
    PASSTHRU_MSG msgs[4];
    unsigned long number;
    char texts[3][PassThruTextSize];
    SCONFIG pairs[3];
    SCONFIG_LIST list;
    unsigned char bytes[8];
    SBYTE_ARRAY array;
    unsigned char after[64];
};

CallArguments Call(Guarded& m, unsigned char which) {
    CallArguments call;
    m.list = {3, m.pairs};
    m.array = {sizeof m.bytes, m.bytes};
    switch (which % 5) {
    case 0:
        m.number = 4;
        call.function = J2534Function::PassThruReadMsgs;
        call.pointers[0] = m.msgs, call.pointers[1] = &m.number;
        break;
    case 1:
        call.function = J2534Function::PassThruReadVersion;
        for (int i = 0; i < 3; ++i)
            call.pointers[i] = m.texts[i];
        break;
    case 2:
        call.function = J2534Function::PassThruIoctl;
        call.values[1] = GET_CONFIG;
        call.pointers[0] = &m.list;
        break;
    case 3:
        call.function = J2534Function::PassThruIoctl;
        call.values[1] = FIVE_BAUD_INIT;
        call.pointers[1] = &m.array;
        break;
    default:
        call.function = J2534Function::PassThruIoctl;
        call.values[1] = FAST_INIT;
        call.pointers[0] = m.msgs, call.pointers[1] = m.msgs + 1;
        break;
    }
    return call;
}

void ReadReply(const unsigned char* data, std::size_t size, unsigned char which) {
    Guarded memory;
    std::memset(&memory, 0xA5, sizeof memory);
    const CallArguments call = Call(memory, which);
    CallReply reply;
    DecodeReply(data, size, call, reply);
    for (const unsigned char* guard : {memory.before, memory.after})
        if (std::any_of(guard, guard + 64, [](unsigned char b) { return b != 0xA5; }))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 2)
        return 0;
    if (data[0] % 2 == 1) {
        ReadReply(data + 2, size - 2, data[1]);
        return 0;
    }
    HostCall host;
    if (!host.Decode(data + 1, size - 1))
        return 0;
    std::vector<unsigned char> reply;
    host.EncodeReply(host.Invoke(Liar()), reply);
    if (reply.size() > MaxFrameSize)
        std::abort();
    return 0;
}
