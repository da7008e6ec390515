// A J2534 04.04 adapter without hardware: what is written on a channel comes
// back to it (with LOOPBACK on) and an ECU answers UDS requests on ISO 15765.
// It knows CAN and ISO 15765 on pins 6/14 and, as CAN_PS and ISO15765_PS, on
// the pins J1962_PINS selects: such a channel takes no filter and no message
// until its pins are set, and only pin pairs that carry CAN here.
// Nothing arrives later on this bus, so a read never waits. Its clock is
// simulated, so that two runs of one session give the same timestamps.
// J2534_LOOPBACK_LATENCY_US, read at each PassThruOpen, makes every call take
// that long, as a USB adapter's round trip does, and
// J2534_LOOPBACK_LATENCY_SPREAD_US vary it by up to that much either way, the
// same way after each open. J2534_LOOPBACK_FAULT,
// _OVERFLOW, _HANG and _CAUGHT, read there too, each name a function
// ("PassThruReadMsgs") that then writes to address 0x10, recurses until its
// stack overflows, never returns, or throws a C++ exception and catches it
// again, as faulty adapters do. J2534_LOOPBACK_LOCKED names a function that,
// holding the lock this library takes as each new thread starts, waits a
// moment and then throws and catches a C++ exception, as adapters that guard
// their state do. J2534_LOOPBACK_ESCAPE names a function that calls the
// application back at the address J2534_LOOPBACK_ESCAPE_TO gives (in hex);
// the callback jumps back into the application past every frame between,
// as an application's own handler for an adapter's fault does on 32-bit
// Windows. J2534_LOOPBACK_WORKER_FAULT names a function that starts a worker
// thread of the adapter's own, which faults at once, and waits for it;
// J2534_LOOPBACK_UNLOAD_WAITS set makes the library's unload wait for a
// worker that never finishes, as adapters that stop their threads at unload
// do. J2534_LOOPBACK_KEY_BYTES, a number, makes FIVE_BAUD_INIT answer on any
// channel with two key bytes and say it wrote that many.
// J2534_LOOPBACK_PENDING names a UDS service (hex, "22") whose requests the
// ECU answers at once with responsePending (7F 22 78) and for real only
// after the next read of the channel, as slow ECUs do;
// J2534_LOOPBACK_SILENT names one it never answers.
#include "Ecu.h"

#include "j2534/J2534.h"
#include "platform/SrwLock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#define DECLARE_EXPORT(name, params) extern "C" long WINAPI name params;
J2534_FUNCTIONS(DECLARE_EXPORT)
#undef DECLARE_EXPORT

namespace {

constexpr unsigned long TheDeviceId = 1;
constexpr unsigned long FirstChannelId = 11;
constexpr std::size_t MaxFilters = 10;
constexpr std::size_t MaxPeriodic = 10;
constexpr std::size_t MaxQueued = 4096;
constexpr unsigned long BatteryMillivolts = 12600;

struct Filter {
    unsigned long type;
    PASSTHRU_MSG mask;
    PASSTHRU_MSG pattern;
    PASSTHRU_MSG flowControl;
};

// Received messages, oldest first, in storage that is reused rather than
// allocated per message: the adapter's own speed stays out of benchmarks.
class Queue {
public:
    bool Empty() const { return head_ == messages_.size(); }
    std::size_t Size() const { return messages_.size() - head_; }
    void Clear() {
        messages_.clear();
        head_ = 0;
    }
    void Push(const PASSTHRU_MSG& msg) {
        if (Size() == MaxQueued)
            ++head_; // full: the oldest is lost, as on a real adapter
        if (head_ > 0 && head_ == messages_.size())
            Clear();
        messages_.push_back(msg);
    }
    const PASSTHRU_MSG& Front() const { return messages_[head_]; }
    void Pop() {
        if (++head_ == messages_.size())
            Clear();
    }

private:
    std::vector<PASSTHRU_MSG> messages_;
    std::size_t head_ = 0;
};

struct Channel {
    unsigned long protocol = 0;
    unsigned long flags = 0;
    unsigned long baudRate = 0;
    unsigned long loopback = 0;
    unsigned long blockSize = 0;
    unsigned long separationTime = 0;
    unsigned long pins = 0;
    Queue received;
    std::vector<PASSTHRU_MSG> delayed; // answers due after the next read
    std::map<unsigned long, Filter> filters;
    std::map<unsigned long, PASSTHRU_MSG> periodic;
};

struct Device {
    bool open = false;
    unsigned long nextChannelId = FirstChannelId;
    unsigned long nextFilterId = 1;
    unsigned long nextPeriodicId = 1;
    unsigned long programmingVoltage = VOLTAGE_OFF;
    unsigned long clock = 0;
    std::map<unsigned long, Channel> channels;
};

SrwLock lock;
Device device;
char lastError[PassThruTextSize] = "";
LONGLONG latencyTicks = 0;
LONGLONG spreadTicks = 0;
std::atomic<std::uint32_t> callsSinceOpen{0};

long Fail(long code, const char* format, unsigned long value = 0) {
    std::snprintf(lastError, sizeof lastError, format, value);
    return code;
}

// A call's own latency: the latency, give or take up to the spread, the
// same sequence after every open. A wait of one fixed length falls into
// step with whatever else the caller's loop meets at a fixed rhythm, and
// then makes each microsecond more or less of it look dearer or cheaper by
// a tenth of a microsecond; a round trip over USB varies anyway.
LONGLONG CallLatency() {
    if (spreadTicks == 0)
        return latencyTicks;
    std::uint32_t mixed = callsSinceOpen.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B9u;
    mixed ^= mixed >> 16;
    mixed *= 0x85EBCA6Bu;
    mixed ^= mixed >> 13;
    return latencyTicks - spreadTicks +
           static_cast<LONGLONG>(mixed % static_cast<std::uint32_t>(2 * spreadTicks + 1));
}

// Spins rather than sleeps: Sleep can't wait microseconds.
void TakeLatency() {
    const LONGLONG latency = CallLatency();
    if (latency <= 0)
        return;
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    do
        QueryPerformanceCounter(&now);
    while (now.QuadPart - start.QuadPart < latency);
}

LONGLONG TicksOfVariable(const char* name, LONGLONG ticksPerSecond) {
    char text[32] = "";
    GetEnvironmentVariableA(name, text, sizeof text);
    return std::strtoll(text, nullptr, 10) * ticksPerSecond / 1000000;
}

void ReadLatency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    latencyTicks = TicksOfVariable("J2534_LOOPBACK_LATENCY_US", frequency.QuadPart);
    spreadTicks = std::clamp<LONGLONG>(
        TicksOfVariable("J2534_LOOPBACK_LATENCY_SPREAD_US", frequency.QuadPart), 0, latencyTicks);
    callsSinceOpen = 0;
}

struct Mishaps {
    std::string fault;
    std::string overflow;
    std::string hang;
    std::string caught;
    std::string locked;
    std::string escape;
    std::string workerFault;
    bool unloadWaits = false;
    unsigned long keyBytes = 0;
    std::string pendingService;
    std::string silentService;
};
Mishaps mishaps;

std::string Setting(const char* name) {
    char text[64] = "";
    GetEnvironmentVariableA(name, text, sizeof text);
    return text;
}

// A service named in hex, as its one request byte; empty when unset.
std::string ServiceSetting(const char* name) {
    const std::string text = Setting(name);
    if (text.empty())
        return {};
    return std::string(1, static_cast<char>(std::strtoul(text.c_str(), nullptr, 16)));
}

void ReadMishaps() {
    mishaps = {Setting("J2534_LOOPBACK_FAULT"),
               Setting("J2534_LOOPBACK_OVERFLOW"),
               Setting("J2534_LOOPBACK_HANG"),
               Setting("J2534_LOOPBACK_CAUGHT"),
               Setting("J2534_LOOPBACK_LOCKED"),
               Setting("J2534_LOOPBACK_ESCAPE"),
               Setting("J2534_LOOPBACK_WORKER_FAULT"),
               !Setting("J2534_LOOPBACK_UNLOAD_WAITS").empty(),
               std::strtoul(Setting("J2534_LOOPBACK_KEY_BYTES").c_str(), nullptr, 10),
               ServiceSetting("J2534_LOOPBACK_PENDING"),
               ServiceSetting("J2534_LOOPBACK_SILENT")};
}

volatile std::uintptr_t faultAddress = 0x10;

// Each level keeps a page of its own on the stack; the limit is beyond any
// stack.
volatile unsigned recursionLimit = 0xFFFFFFFF;

__attribute__((noinline)) unsigned Recurse(unsigned depth) {
    volatile char page[4096];
    page[depth % sizeof page] = static_cast<char>(depth);
    return depth < recursionLimit ? Recurse(depth + 1) + page[0] : 0;
}

#if defined(__x86_64__)
__attribute__((noinline)) void ThrowOwn() {
    throw std::runtime_error("the adapter's own");
}

void ThrowAndCatchOwn() {
    try {
        ThrowOwn();
    } catch (const std::exception&) {
        // handled here: the caller never knows
    }
}
#else
// On 32-bit Windows a C++ throw is an exception of the system's only where
// the Microsoft compiler built the adapter, as it built nearly all of them:
// this one raises what its throw raises, and catches it as its catch does,
// in a handler of the adapter's own that lets execution go on.
constexpr DWORD MicrosoftThrow = 0xE06D7363;
constexpr ULONG_PTR MicrosoftThrowMagic = 0x19930520;
const char ownThrow[] = "the adapter's own";

LONG CALLBACK CatchOwn(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
    const bool own = exception.ExceptionCode == MicrosoftThrow && exception.NumberParameters == 3 &&
                     exception.ExceptionInformation[1] == reinterpret_cast<ULONG_PTR>(ownThrow);
    return own ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

__attribute__((noinline)) void ThrowAndCatchOwn() {
    static const PVOID handler = AddVectoredExceptionHandler(0, CatchOwn);
    (void)handler;
    const ULONG_PTR information[] = {MicrosoftThrowMagic, reinterpret_cast<ULONG_PTR>(ownThrow), 0};
    RaiseException(MicrosoftThrow, 0, 3, information);
}
#endif

// Taken by every thread that starts in the process, as it attaches.
CRITICAL_SECTION threadStartLock;

DWORD WINAPI FaultingWorker(void*) {
    *reinterpret_cast<volatile int*>(faultAddress) = 1;
    return 0;
}

// What the function named in a mishap setting does first.
void Misbehave(const char* function) {
    if (mishaps.fault == function)
        *reinterpret_cast<volatile int*>(faultAddress) = 1;
    if (mishaps.overflow == function)
        Recurse(0);
    if (mishaps.hang == function)
        for (;;)
            Sleep(1000);
    if (mishaps.workerFault == function)
        if (const HANDLE worker = CreateThread(nullptr, 0, FaultingWorker, nullptr, 0, nullptr)) {
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        }
    if (mishaps.escape == function) {
        const auto escapeTo = reinterpret_cast<void (*)()>(
            std::strtoull(Setting("J2534_LOOPBACK_ESCAPE_TO").c_str(), nullptr, 16));
        if (escapeTo)
            escapeTo();
    }
    if (mishaps.caught == function || mishaps.locked == function) {
        const bool locked = mishaps.locked == function;
        if (locked) {
            EnterCriticalSection(&threadStartLock);
            Sleep(300); // a thread that starts now waits for the lock
        }
        ThrowAndCatchOwn();
        if (locked)
            LeaveCriticalSection(&threadStartLock);
    }
}

constexpr unsigned long Protocols[] = {CAN, ISO15765, CAN_PS, ISO15765_PS};
constexpr unsigned long CanPinPairs[] = {0x060E, 0x030B, 0x0C0D};

template <std::size_t N> bool OneOf(const unsigned long (&values)[N], unsigned long value) {
    for (unsigned long v : values)
        if (v == value)
            return true;
    return false;
}

bool IsIso15765(unsigned long protocol) {
    return protocol == ISO15765 || protocol == ISO15765_PS;
}

bool IsPinSwitched(unsigned long protocol) {
    return protocol == CAN_PS || protocol == ISO15765_PS;
}

long CheckPins(const Channel& channel) {
    if (IsPinSwitched(channel.protocol) && channel.pins == 0)
        return Fail(ERR_PIN_INVALID, "Protocol 0x%lX needs J1962_PINS first", channel.protocol);
    return STATUS_NOERROR;
}

bool IsDevice(unsigned long id) {
    return device.open && id == TheDeviceId;
}

Channel* FindChannel(unsigned long id) {
    const auto found = device.channels.find(id);
    return found == device.channels.end() ? nullptr : &found->second;
}

unsigned long CanId(const PASSTHRU_MSG& msg) {
    return static_cast<unsigned long>(msg.Data[0]) << 24 | msg.Data[1] << 16 | msg.Data[2] << 8 |
           msg.Data[3];
}

bool Matches(const PASSTHRU_MSG& msg, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    if (msg.DataSize < mask.DataSize)
        return false;
    for (unsigned long i = 0; i < mask.DataSize; ++i)
        if ((msg.Data[i] & mask.Data[i]) != (pattern.Data[i] & mask.Data[i]))
            return false;
    return true;
}

bool PassesFilters(const Channel& channel, const PASSTHRU_MSG& msg) {
    bool passed = false;
    for (const auto& [id, filter] : channel.filters) {
        if (!Matches(msg, filter.mask, filter.pattern))
            continue;
        if (filter.type == BLOCK_FILTER)
            return false;
        passed = true;
    }
    return passed;
}

void Deliver(Channel& channel, PASSTHRU_MSG msg, unsigned long rxStatus) {
    if (!PassesFilters(channel, msg))
        return;
    msg.RxStatus = rxStatus;
    msg.TxFlags = 0;
    msg.Timestamp = device.clock += 100;
    msg.ExtraDataIndex = msg.DataSize;
    channel.received.Push(msg);
}

bool HasFlowControlFor(const Channel& channel, unsigned long canId) {
    for (const auto& [id, filter] : channel.filters)
        if (filter.type == FLOW_CONTROL_FILTER && CanId(filter.flowControl) == canId)
            return true;
    return false;
}

PASSTHRU_MSG EcuMessage(const Channel& channel, const std::string& answer) {
    PASSTHRU_MSG response = {};
    response.ProtocolID = channel.protocol;
    response.DataSize = static_cast<unsigned long>(4 + answer.size());
    const unsigned long id = EcuResponseId;
    const unsigned char header[4] = {0, 0, static_cast<unsigned char>(id >> 8),
                                     static_cast<unsigned char>(id)};
    std::memcpy(response.Data, header, 4);
    std::memcpy(response.Data + 4, answer.data(), answer.size());
    return response;
}

void AnswerAsEcu(Channel& channel, const PASSTHRU_MSG& request) {
    if (!IsIso15765(channel.protocol) || CanId(request) != EcuRequestId)
        return;
    const std::string uds(reinterpret_cast<const char*>(request.Data) + 4, request.DataSize - 4);
    const std::string service = uds.substr(0, 1);
    if (service.empty() || service == mishaps.silentService)
        return;
    if (service != mishaps.pendingService) {
        Deliver(channel, EcuMessage(channel, EcuAnswer(uds)), 0);
        return;
    }
    Deliver(channel, EcuMessage(channel, std::string("\x7F", 1) + service + "\x78"), 0);
    channel.delayed.push_back(EcuMessage(channel, EcuAnswer(uds)));
}

void DeliverDelayed(Channel& channel) {
    for (const PASSTHRU_MSG& answer : channel.delayed)
        Deliver(channel, answer, 0);
    channel.delayed.clear();
}

long CheckMessage(const Channel& channel, const PASSTHRU_MSG& msg) {
    if (const long result = CheckPins(channel); result != STATUS_NOERROR)
        return result;
    if (msg.ProtocolID != channel.protocol)
        return Fail(ERR_MSG_PROTOCOL_ID, "Message protocol %lu is not the channel's",
                    msg.ProtocolID);
    const unsigned long largest = IsIso15765(channel.protocol) ? 4099 : 12;
    if (msg.DataSize < 4 || msg.DataSize > largest)
        return Fail(ERR_INVALID_MSG, "Message of %lu bytes is invalid", msg.DataSize);
    if (IsIso15765(channel.protocol) && !HasFlowControlFor(channel, CanId(msg)))
        return Fail(ERR_NO_FLOW_CONTROL, "No flow control filter for ID 0x%lX", CanId(msg));
    return STATUS_NOERROR;
}

long Transmit(Channel& channel, const PASSTHRU_MSG& msg) {
    if (const long result = CheckMessage(channel, msg); result != STATUS_NOERROR)
        return result;
    if (channel.loopback)
        Deliver(channel, msg, TX_MSG_TYPE);
    AnswerAsEcu(channel, msg);
    return STATUS_NOERROR;
}

long CheckFilter(const Channel& channel, unsigned long type, const PASSTHRU_MSG* mask,
                 const PASSTHRU_MSG* pattern, const PASSTHRU_MSG* flowControl) {
    if (const long result = CheckPins(channel); result != STATUS_NOERROR)
        return result;
    if (type < PASS_FILTER || type > FLOW_CONTROL_FILTER)
        return Fail(ERR_FAILED, "Filter type %lu is invalid", type);
    if (!mask || !pattern || (type == FLOW_CONTROL_FILTER && !flowControl))
        return Fail(ERR_NULL_PARAMETER, "Filter message missing");
    if (type == FLOW_CONTROL_FILTER && !IsIso15765(channel.protocol))
        return Fail(ERR_FAILED, "Flow control filter on protocol %lu", channel.protocol);
    if (mask->DataSize != pattern->DataSize || mask->DataSize > 12)
        return Fail(ERR_INVALID_MSG, "Filter of %lu bytes is invalid", mask->DataSize);
    if (channel.filters.size() == MaxFilters)
        return Fail(ERR_EXCEEDED_LIMIT, "No more than %lu filters", MaxFilters);
    return STATUS_NOERROR;
}

long GetOrSetParameter(Channel& channel, SCONFIG& config, bool set) {
    unsigned long* value = nullptr;
    switch (config.Parameter) {
    case DATA_RATE:
        value = &channel.baudRate;
        break;
    case LOOPBACK:
        if (set && config.Value > 1)
            return Fail(ERR_INVALID_IOCTL_VALUE, "LOOPBACK %lu is invalid", config.Value);
        value = &channel.loopback;
        break;
    case ISO15765_BS:
    case ISO15765_STMIN:
        if (!IsIso15765(channel.protocol))
            return Fail(ERR_NOT_SUPPORTED, "Parameter 0x%lX needs ISO 15765", config.Parameter);
        value = config.Parameter == ISO15765_BS ? &channel.blockSize : &channel.separationTime;
        break;
    case J1962_PINS:
        if (!IsPinSwitched(channel.protocol))
            return Fail(ERR_NOT_SUPPORTED, "Protocol 0x%lX has fixed pins", channel.protocol);
        if (set && !OneOf(CanPinPairs, config.Value))
            return Fail(ERR_PIN_INVALID, "Pins 0x%04lX carry no CAN here", config.Value);
        value = &channel.pins;
        break;
    default:
        return Fail(ERR_NOT_SUPPORTED, "Parameter 0x%lX is not supported", config.Parameter);
    }
    if (set)
        *value = config.Value;
    else
        config.Value = *value;
    return STATUS_NOERROR;
}

long Configure(Channel& channel, const SCONFIG_LIST* list, bool set) {
    if (!list || (list->NumOfParams > 0 && !list->ConfigPtr))
        return Fail(ERR_NULL_PARAMETER, "Configuration list missing");
    for (unsigned long i = 0; i < list->NumOfParams; ++i)
        if (const long result = GetOrSetParameter(channel, list->ConfigPtr[i], set);
            result != STATUS_NOERROR)
            return result;
    return STATUS_NOERROR;
}

long DeviceIoctl(unsigned long deviceId, unsigned long ioctlId, void* output) {
    if (!IsDevice(deviceId))
        return Fail(ERR_INVALID_DEVICE_ID, "Invalid device ID %lu", deviceId);
    if (!output)
        return Fail(ERR_NULL_PARAMETER, "Output missing");
    *static_cast<unsigned long*>(output) =
        ioctlId == READ_VBATT ? BatteryMillivolts
                              : (device.programmingVoltage > 20000 ? 0 : device.programmingVoltage);
    return STATUS_NOERROR;
}

long ChannelIoctl(Channel& channel, unsigned long ioctlId, void* input) {
    switch (ioctlId) {
    case GET_CONFIG:
    case SET_CONFIG:
        return Configure(channel, static_cast<SCONFIG_LIST*>(input), ioctlId == SET_CONFIG);
    case CLEAR_TX_BUFFER:
        return STATUS_NOERROR;
    case CLEAR_RX_BUFFER:
        channel.received.Clear();
        return STATUS_NOERROR;
    case CLEAR_PERIODIC_MSGS:
        channel.periodic.clear();
        return STATUS_NOERROR;
    case CLEAR_MSG_FILTERS:
        channel.filters.clear();
        return STATUS_NOERROR;
    case FIVE_BAUD_INIT:
    case FAST_INIT:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        return Fail(ERR_NOT_SUPPORTED, "Ioctl 0x%lX is not supported on CAN", ioctlId);
    default:
        return Fail(ERR_INVALID_IOCTL_ID, "Invalid ioctl ID 0x%lX", ioctlId);
    }
}

bool ValidPin(unsigned long pin) {
    switch (pin) {
    case 0:
    case 6:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return true;
    default:
        return false;
    }
}

void CopyText(char* to, const char* text) {
    std::snprintf(to, PassThruTextSize, "%s", text);
}

} // namespace

long WINAPI PassThruOpen(void*, unsigned long* pDeviceID) {
    ReadLatency();
    ReadMishaps();
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (!pDeviceID)
        return Fail(ERR_NULL_PARAMETER, "pDeviceID is NULL");
    if (device.open)
        return Fail(ERR_DEVICE_IN_USE, "Device %lu is already open", TheDeviceId);
    device = Device();
    device.open = true;
    *pDeviceID = TheDeviceId;
    return STATUS_NOERROR;
}

long WINAPI PassThruClose(unsigned long DeviceID) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (!IsDevice(DeviceID))
        return Fail(ERR_INVALID_DEVICE_ID, "Invalid device ID %lu", DeviceID);
    device = Device();
    // J2534_LOOPBACK_UNPLUGGED set: the cable was pulled before the close.
    if (GetEnvironmentVariableA("J2534_LOOPBACK_UNPLUGGED", nullptr, 0))
        return Fail(ERR_DEVICE_NOT_CONNECTED, "Device %lu is not connected", DeviceID);
    return STATUS_NOERROR;
}

long WINAPI PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,
                            unsigned long BaudRate, unsigned long* pChannelID) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (!IsDevice(DeviceID))
        return Fail(ERR_INVALID_DEVICE_ID, "Invalid device ID %lu", DeviceID);
    if (!pChannelID)
        return Fail(ERR_NULL_PARAMETER, "pChannelID is NULL");
    if (!OneOf(Protocols, ProtocolID))
        return Fail(ERR_INVALID_PROTOCOL_ID, "Protocol %lu is not supported", ProtocolID);
    if (Flags & ~(CAN_29BIT_ID | CAN_ID_BOTH))
        return Fail(ERR_INVALID_FLAGS, "Connect flags 0x%lX are invalid", Flags);
    if (BaudRate != 125000 && BaudRate != 250000 && BaudRate != 500000)
        return Fail(ERR_INVALID_BAUDRATE, "Baud rate %lu is not supported", BaudRate);
    for (const auto& [id, channel] : device.channels)
        if (channel.protocol == ProtocolID)
            return Fail(ERR_CHANNEL_IN_USE, "Protocol %lu is already connected", ProtocolID);
    Channel& channel = device.channels[device.nextChannelId];
    channel.protocol = ProtocolID;
    channel.flags = Flags;
    channel.baudRate = BaudRate;
    *pChannelID = device.nextChannelId++;
    return STATUS_NOERROR;
}

long WINAPI PassThruDisconnect(unsigned long ChannelID) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (device.channels.erase(ChannelID) == 0)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    return STATUS_NOERROR;
}

long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                             unsigned long) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    Channel* channel = FindChannel(ChannelID);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    if (!pMsg || !pNumMsgs)
        return Fail(ERR_NULL_PARAMETER, "pMsg or pNumMsgs is NULL");
    unsigned long count = 0;
    while (count < *pNumMsgs && !channel->received.Empty()) {
        pMsg[count++] = channel->received.Front();
        channel->received.Pop();
    }
    DeliverDelayed(*channel);
    *pNumMsgs = count;
    return count == 0 ? Fail(ERR_BUFFER_EMPTY, "No message on channel %lu", ChannelID)
                      : STATUS_NOERROR;
}

long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                              unsigned long) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    Channel* channel = FindChannel(ChannelID);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    if (!pMsg || !pNumMsgs)
        return Fail(ERR_NULL_PARAMETER, "pMsg or pNumMsgs is NULL");
    const unsigned long requested = *pNumMsgs;
    for (*pNumMsgs = 0; *pNumMsgs < requested; ++*pNumMsgs)
        if (const long result = Transmit(*channel, pMsg[*pNumMsgs]); result != STATUS_NOERROR)
            return result;
    return STATUS_NOERROR;
}

long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                     unsigned long* pMsgID, unsigned long TimeInterval) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    Channel* channel = FindChannel(ChannelID);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    if (!pMsg || !pMsgID)
        return Fail(ERR_NULL_PARAMETER, "pMsg or pMsgID is NULL");
    if (TimeInterval < 5 || TimeInterval > 65535)
        return Fail(ERR_INVALID_TIME_INTERVAL, "Interval %lu ms is invalid", TimeInterval);
    if (const long result = CheckMessage(*channel, *pMsg); result != STATUS_NOERROR)
        return result;
    if (channel->periodic.size() == MaxPeriodic)
        return Fail(ERR_EXCEEDED_LIMIT, "No more than %lu periodic messages", MaxPeriodic);
    channel->periodic[device.nextPeriodicId] = *pMsg;
    *pMsgID = device.nextPeriodicId++;
    return STATUS_NOERROR;
}

long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    Channel* channel = FindChannel(ChannelID);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    if (channel->periodic.erase(MsgID) == 0)
        return Fail(ERR_INVALID_MSG_ID, "Invalid periodic message ID %lu", MsgID);
    return STATUS_NOERROR;
}

long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                   PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                   PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    Channel* channel = FindChannel(ChannelID);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    if (!pFilterID)
        return Fail(ERR_NULL_PARAMETER, "pFilterID is NULL");
    if (const long result =
            CheckFilter(*channel, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg);
        result != STATUS_NOERROR)
        return result;
    Filter& filter = channel->filters[device.nextFilterId];
    filter.type = FilterType;
    filter.mask = *pMaskMsg;
    filter.pattern = *pPatternMsg;
    if (FilterType == FLOW_CONTROL_FILTER)
        filter.flowControl = *pFlowControlMsg;
    *pFilterID = device.nextFilterId++;
    return STATUS_NOERROR;
}

long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    Channel* channel = FindChannel(ChannelID);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    if (channel->filters.erase(FilterID) == 0)
        return Fail(ERR_INVALID_FILTER_ID, "Invalid filter ID %lu", FilterID);
    return STATUS_NOERROR;
}

long WINAPI PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber,
                                          unsigned long Voltage) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (!IsDevice(DeviceID))
        return Fail(ERR_INVALID_DEVICE_ID, "Invalid device ID %lu", DeviceID);
    if (!ValidPin(PinNumber) ||
        (PinNumber == 15 && Voltage != SHORT_TO_GROUND && Voltage != VOLTAGE_OFF))
        return Fail(ERR_PIN_INVALID, "Pin %lu can't take that voltage", PinNumber);
    if (Voltage != VOLTAGE_OFF && Voltage != SHORT_TO_GROUND && (Voltage < 5000 || Voltage > 20000))
        return Fail(ERR_EXCEEDED_LIMIT, "%lu mV is out of range", Voltage);
    device.programmingVoltage = Voltage;
    return STATUS_NOERROR;
}

long WINAPI PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                char* pApiVersion) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (!IsDevice(DeviceID))
        return Fail(ERR_INVALID_DEVICE_ID, "Invalid device ID %lu", DeviceID);
    if (!pFirmwareVersion || !pDllVersion || !pApiVersion)
        return Fail(ERR_NULL_PARAMETER, "A version buffer is NULL");
    CopyText(pFirmwareVersion, "LB 2.3.1");
    CopyText(pDllVersion, "Loopback 1.4.0");
    CopyText(pApiVersion, "04.04");
    return STATUS_NOERROR;
}

long WINAPI PassThruGetLastError(char* pErrorDescription) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (!pErrorDescription)
        return ERR_NULL_PARAMETER;
    CopyText(pErrorDescription, lastError);
    return STATUS_NOERROR;
}

// Two key bytes, and the count the setting gives: more than were written.
long FiveBaudInit(SBYTE_ARRAY* keyBytes) {
    if (!keyBytes || !keyBytes->BytePtr || keyBytes->NumOfBytes < 2)
        return Fail(ERR_NULL_PARAMETER, "Key bytes missing");
    keyBytes->BytePtr[0] = 0x08;
    keyBytes->BytePtr[1] = 0x8F;
    keyBytes->NumOfBytes = mishaps.keyBytes;
    return STATUS_NOERROR;
}

long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                          void* pOutput) {
    TakeLatency();
    Misbehave(__func__);
    SrwGuard guard(lock);
    if (IoctlID == FIVE_BAUD_INIT && mishaps.keyBytes)
        return FiveBaudInit(static_cast<SBYTE_ARRAY*>(pOutput));
    if (IoctlID == READ_VBATT || IoctlID == READ_PROG_VOLTAGE)
        return DeviceIoctl(ChannelID, IoctlID, pOutput);
    Channel* channel = FindChannel(ChannelID);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID %lu", ChannelID);
    return ChannelIoctl(*channel, IoctlID, pInput);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        InitializeCriticalSection(&threadStartLock);
    if (reason == DLL_PROCESS_DETACH && mishaps.unloadWaits)
        for (;;)
            Sleep(1000); // for a worker that never finishes
    if (reason == DLL_THREAD_ATTACH) {
        EnterCriticalSection(&threadStartLock);
        LeaveCriticalSection(&threadStartLock);
    }
    return TRUE;
}
