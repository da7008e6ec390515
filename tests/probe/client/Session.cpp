#include "Session.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace {

constexpr unsigned long Unset = 0xDEADBEEF;
constexpr unsigned long NoSuchId = 999;

std::string Hex(const unsigned char* data, std::size_t size) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        text += byte;
    }
    return text;
}

std::string Describe(const PASSTHRU_MSG& msg) {
    std::ostringstream text;
    text << "    msg protocol=" << msg.ProtocolID << " rx=0x" << std::hex << msg.RxStatus
         << " tx=0x" << msg.TxFlags << std::dec << " ts=" << msg.Timestamp
         << " size=" << msg.DataSize << " extra=" << msg.ExtraDataIndex
         << " data=" << Hex(msg.Data, std::min<unsigned long>(msg.DataSize, PassThruMaxData))
         << "\n";
    return text.str();
}

// FNV-1a over the whole buffer, so that any byte an adapter touched shows.
unsigned long long Fingerprint(const void* data, std::size_t size) {
    unsigned long long hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<const unsigned char*>(data)[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

class Script {
public:
    explicit Script(const J2534Functions& api) : api_(api) {}

    // Writes one call's line; after a failure also what GetLastError says.
    // The out parameters are read only after the call has returned.
    void Note(const std::string& call, long result,
              const std::function<std::string()>& outs = nullptr) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%02lX", static_cast<unsigned long>(result));
        out_ << call << " -> " << code << (outs ? " " + outs() : "") << "\n";
        if (result != STATUS_NOERROR) {
            char text[PassThruTextSize] = "(unchanged)";
            const long got = api_.PassThruGetLastError(text);
            out_ << "  last error " << got << ": " << text << "\n";
        }
    }

    void Line(const std::string& text) { out_ << text; }
    std::string Transcript() const { return out_.str(); }
    const J2534Functions& api_;

private:
    std::ostringstream out_;
};

std::string Id(const char* name, unsigned long value) {
    char text[48];
    std::snprintf(text, sizeof text, "%s=0x%lX", name, value);
    return text;
}

void OpenAndDescribe(Script& s, unsigned long& device) {
    const auto& api = s.api_;
    s.Note("Open(NULL, NULL)", api.PassThruOpen(nullptr, nullptr));
    device = Unset;
    s.Note("Open(NULL, &id)", api.PassThruOpen(nullptr, &device),
           [&] { return Id("DeviceID", device); });
    unsigned long again = Unset;
    s.Note("Open again", api.PassThruOpen(nullptr, &again), [&] { return Id("DeviceID", again); });
    char firmware[PassThruTextSize] = "", dll[PassThruTextSize] = "",
         version[PassThruTextSize] = "";
    s.Note("ReadVersion", api.PassThruReadVersion(device, firmware, dll, version),
           [&] { return std::string(firmware) + " | " + dll + " | " + version; });
    s.Note("ReadVersion(NULL)", api.PassThruReadVersion(device, nullptr, dll, version));
    s.Note("ReadVersion(bad device)", api.PassThruReadVersion(NoSuchId, firmware, dll, version));
    unsigned long volts = Unset;
    s.Note("Ioctl READ_VBATT", api.PassThruIoctl(device, READ_VBATT, nullptr, &volts),
           [&] { return Id("mV", volts); });
    s.Note("Ioctl READ_VBATT(NULL)", api.PassThruIoctl(device, READ_VBATT, nullptr, nullptr));
    s.Note("Ioctl READ_VBATT(bad device)",
           api.PassThruIoctl(NoSuchId, READ_VBATT, nullptr, &volts));
    s.Note("SetProgrammingVoltage pin 12 14 V",
           api.PassThruSetProgrammingVoltage(device, 12, 14000));
    s.Note("SetProgrammingVoltage pin 3", api.PassThruSetProgrammingVoltage(device, 3, 14000));
    s.Note("SetProgrammingVoltage 30 V", api.PassThruSetProgrammingVoltage(device, 12, 30000));
    s.Note("Ioctl READ_PROG_VOLTAGE", api.PassThruIoctl(device, READ_PROG_VOLTAGE, nullptr, &volts),
           [&] { return Id("mV", volts); });
    s.Note("SetProgrammingVoltage off", api.PassThruSetProgrammingVoltage(device, 12, VOLTAGE_OFF));
}

unsigned long Connect(Script& s, unsigned long device, unsigned long protocol, unsigned long flags,
                      unsigned long baud, const std::string& what) {
    unsigned long channel = Unset;
    s.Note("Connect " + what, s.api_.PassThruConnect(device, protocol, flags, baud, &channel),
           [&] { return Id("ChannelID", channel); });
    return channel;
}

void ConnectErrors(Script& s, unsigned long device) {
    Connect(s, device, 0x42, 0, 500000, "unknown protocol");
    Connect(s, device, CAN, 0, 123456, "odd baud rate");
    Connect(s, device, CAN, 0x80000000, 500000, "unknown flags");
    Connect(s, NoSuchId, CAN, 0, 500000, "bad device");
    s.Note("Connect(NULL)", s.api_.PassThruConnect(device, CAN, 0, 500000, nullptr));
}

unsigned long StartFilter(Script& s, unsigned long channel, unsigned long type, PASSTHRU_MSG* mask,
                          PASSTHRU_MSG* pattern, PASSTHRU_MSG* flowControl,
                          const std::string& what) {
    unsigned long filter = Unset;
    s.Note("StartMsgFilter " + what,
           s.api_.PassThruStartMsgFilter(channel, type, mask, pattern, flowControl, &filter),
           [&] { return Id("FilterID", filter); });
    return filter;
}

void Configure(Script& s, unsigned long channel) {
    const auto& api = s.api_;
    SCONFIG loopbackOn[] = {{LOOPBACK, 1}};
    SCONFIG_LIST set = {1, loopbackOn};
    s.Note("Ioctl SET_CONFIG LOOPBACK=1", api.PassThruIoctl(channel, SET_CONFIG, &set, nullptr));
    SCONFIG read[] = {{DATA_RATE, Unset}, {LOOPBACK, Unset}};
    SCONFIG_LIST get = {2, read};
    s.Note("Ioctl GET_CONFIG", api.PassThruIoctl(channel, GET_CONFIG, &get, nullptr),
           [&] { return Id("DATA_RATE", read[0].Value) + " " + Id("LOOPBACK", read[1].Value); });
    SCONFIG unknown[] = {{P1_MAX, 5}};
    SCONFIG_LIST odd = {1, unknown};
    s.Note("Ioctl SET_CONFIG P1_MAX", api.PassThruIoctl(channel, SET_CONFIG, &odd, nullptr));
    SCONFIG_LIST broken = {3, nullptr};
    s.Note("Ioctl GET_CONFIG(NULL list)", api.PassThruIoctl(channel, GET_CONFIG, &broken, nullptr));
    s.Note("Ioctl SET_CONFIG(NULL)", api.PassThruIoctl(channel, SET_CONFIG, nullptr, nullptr));
    s.Note("Ioctl 0x7777", api.PassThruIoctl(channel, 0x7777, nullptr, nullptr));
}

void Write(Script& s, unsigned long channel, std::vector<PASSTHRU_MSG> msgs,
           const std::string& what) {
    unsigned long count = static_cast<unsigned long>(msgs.size());
    s.Note("WriteMsgs " + what, s.api_.PassThruWriteMsgs(channel, msgs.data(), &count, 100),
           [&] { return Id("NumMsgs", count); });
}

void Read(Script& s, unsigned long channel, unsigned long wanted, const std::string& what) {
    std::vector<PASSTHRU_MSG> buffer(wanted + 1);
    std::memset(buffer.data(), 0xA5, buffer.size() * sizeof(PASSTHRU_MSG));
    unsigned long count = wanted;
    const long result = s.api_.PassThruReadMsgs(channel, buffer.data(), &count, 0);
    char fingerprint[32];
    std::snprintf(fingerprint, sizeof fingerprint, " buffer=%016llX",
                  Fingerprint(buffer.data(), buffer.size() * sizeof(PASSTHRU_MSG)));
    s.Note("ReadMsgs " + what, result, [&] { return Id("NumMsgs", count) + fingerprint; });
    for (unsigned long i = 0; result == STATUS_NOERROR && i < count && i < wanted; ++i)
        s.Line(Describe(buffer[i]));
}

void CanTraffic(Script& s, unsigned long can) {
    const auto& api = s.api_;
    PASSTHRU_MSG passAll = MakeMessage(CAN, std::string(4, '\0'));
    const unsigned long pass =
        StartFilter(s, can, PASS_FILTER, &passAll, &passAll, nullptr, "pass all");
    PASSTHRU_MSG blockMask = MakeMessage(CAN, std::string("\xFF\xFF\xFF\xFF", 4));
    PASSTHRU_MSG blockId = MakeMessage(CAN, std::string("\x00\x00\x01\x23", 4));
    const unsigned long block =
        StartFilter(s, can, BLOCK_FILTER, &blockMask, &blockId, nullptr, "block 0x123");
    StartFilter(s, can, PASS_FILTER, nullptr, &passAll, nullptr, "NULL mask");
    StartFilter(s, can, 9, &passAll, &passAll, nullptr, "type 9");
    StartFilter(s, can, FLOW_CONTROL_FILTER, &passAll, &passAll, &passAll, "flow control on CAN");
    Configure(s, can);
    Write(s, can,
          {MakeMessage(CAN, std::string("\x00\x00\x01\x00\x11\x22\x33", 7)),
           MakeMessage(CAN, std::string("\x00\x00\x01\x23\x44", 5)),
           MakeMessage(CAN, std::string("\x18\xDA\xF1\x10\x01\x02\x03\x04\x05\x06\x07\x08", 12),
                       CAN_29BIT_ID)},
          "three frames");
    Read(s, can, 5, "echoes");
    Read(s, can, 5, "nothing left");
    PASSTHRU_MSG oversize = MakeMessage(CAN, std::string(8, '\x01'));
    oversize.DataSize = 5000;
    Write(s, can, {MakeMessage(CAN, std::string("\x00\x00\x02\x00\x01", 5)), oversize},
          "second oversize");
    Write(s, can, {MakeMessage(ISO15765, std::string("\x00\x00\x02\x00\x01", 5))},
          "wrong protocol");
    unsigned long count = 1;
    s.Note("WriteMsgs(NULL)", api.PassThruWriteMsgs(can, nullptr, &count, 0),
           [&] { return Id("NumMsgs", count); });
    s.Note("ReadMsgs(NULL count)", api.PassThruReadMsgs(can, &passAll, nullptr, 0));
    Read(s, can, 5, "first of the partial write");
    s.Note("StopMsgFilter block", api.PassThruStopMsgFilter(can, block));
    s.Note("StopMsgFilter again", api.PassThruStopMsgFilter(can, block));
    s.Note("StopMsgFilter pass", api.PassThruStopMsgFilter(can, pass));
    PASSTHRU_MSG periodic = MakeMessage(CAN, std::string("\x00\x00\x07\xDF\x02\x3E\x80", 7));
    unsigned long msgId = Unset;
    s.Note("StartPeriodicMsg 2000 ms", api.PassThruStartPeriodicMsg(can, &periodic, &msgId, 2000),
           [&] { return Id("MsgID", msgId); });
    unsigned long other = Unset;
    s.Note("StartPeriodicMsg 1 ms", api.PassThruStartPeriodicMsg(can, &periodic, &other, 1),
           [&] { return Id("MsgID", other); });
    s.Note("StartPeriodicMsg(NULL)", api.PassThruStartPeriodicMsg(can, nullptr, &other, 100));
    s.Note("StopPeriodicMsg", api.PassThruStopPeriodicMsg(can, msgId));
    s.Note("StopPeriodicMsg again", api.PassThruStopPeriodicMsg(can, msgId));
    for (unsigned long ioctl :
         {CLEAR_TX_BUFFER, CLEAR_RX_BUFFER, CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS})
        s.Note("Ioctl " + Id("clear", ioctl), api.PassThruIoctl(can, ioctl, nullptr, nullptr));
}

// The ECU answers on 0x7E8 what the tester sends to 0x7E0.
void FlowControl(Script& s, unsigned long iso, PASSTHRU_MSG* flowControl, const std::string& what,
                 unsigned long protocol = ISO15765) {
    PASSTHRU_MSG mask = MakeMessage(protocol, std::string("\xFF\xFF\xFF\xFF", 4));
    PASSTHRU_MSG response = MakeMessage(protocol, std::string("\x00\x00\x07\xE8", 4));
    StartFilter(s, iso, FLOW_CONTROL_FILTER, &mask, &response, flowControl, what);
}

PASSTHRU_MSG TesterRequest(unsigned long protocol = ISO15765) {
    return MakeMessage(protocol, std::string("\x00\x00\x07\xE0", 4), ISO15765_FRAME_PAD);
}

void Ask(Script& s, unsigned long iso, const std::string& uds, unsigned long protocol = ISO15765) {
    Write(s, iso,
          {MakeMessage(protocol, std::string("\x00\x00\x07\xE0", 4) + uds, ISO15765_FRAME_PAD)},
          "UDS " + Hex(reinterpret_cast<const unsigned char*>(uds.data()), uds.size()));
    Read(s, iso, 2, "answer");
}

void UdsExchange(Script& s, unsigned long iso, unsigned long protocol = ISO15765) {
    Write(s, iso, {MakeMessage(protocol, std::string("\x00\x00\x07\xE0\x3E\x00", 6))},
          "before flow control");
    FlowControl(s, iso, nullptr, "flow control NULL", protocol);
    PASSTHRU_MSG request = TesterRequest(protocol);
    FlowControl(s, iso, &request, "0x7E8/0x7E0", protocol);
    SCONFIG timing[] = {{ISO15765_BS, 8}, {ISO15765_STMIN, 2}};
    SCONFIG_LIST list = {2, timing};
    s.Note("Ioctl SET_CONFIG BS STMIN", s.api_.PassThruIoctl(iso, SET_CONFIG, &list, nullptr));
    for (const std::string& uds : {std::string("\x10\x03", 2), std::string("\x22\xF1\x90", 3),
                                   std::string("\x22\x12\x34", 3), std::string("\x3E\x00", 2),
                                   std::string("\x31\x01\xFF\x00", 4)})
        Ask(s, iso, uds, protocol);
}

void WrongIds(Script& s) {
    const auto& api = s.api_;
    PASSTHRU_MSG msg = MakeMessage(CAN, std::string(4, '\0'));
    unsigned long count = 1, id = Unset;
    s.Note("ReadMsgs(bad channel)", api.PassThruReadMsgs(NoSuchId, &msg, &count, 0));
    s.Note("WriteMsgs(bad channel)", api.PassThruWriteMsgs(NoSuchId, &msg, &count, 0));
    s.Note("StartPeriodicMsg(bad channel)", api.PassThruStartPeriodicMsg(NoSuchId, &msg, &id, 100));
    s.Note("StopPeriodicMsg(bad channel)", api.PassThruStopPeriodicMsg(NoSuchId, 1));
    s.Note("StartMsgFilter(bad channel)",
           api.PassThruStartMsgFilter(NoSuchId, PASS_FILTER, &msg, &msg, nullptr, &id));
    s.Note("StopMsgFilter(bad channel)", api.PassThruStopMsgFilter(NoSuchId, 1));
    s.Note("Ioctl(bad channel)", api.PassThruIoctl(NoSuchId, CLEAR_RX_BUFFER, nullptr, nullptr));
    s.Note("Disconnect(bad channel)", api.PassThruDisconnect(NoSuchId));
    s.Note("GetLastError(NULL)", api.PassThruGetLastError(nullptr));
}

void SetPins(Script& s, unsigned long channel, unsigned long pins, const std::string& what) {
    SCONFIG config[] = {{J1962_PINS, pins}};
    SCONFIG_LIST list = {1, config};
    s.Note("Ioctl SET_CONFIG J1962_PINS " + what,
           s.api_.PassThruIoctl(channel, SET_CONFIG, &list, nullptr));
}

// CAN on pins 3/11 at 125 kbit/s: refused before its pins are set, then
// frames written with LOOPBACK on and their echoes read.
void PinSwitchedCan(Script& s, unsigned long device) {
    const unsigned long can = Connect(s, device, CAN_PS, 0, 125000, "CAN_PS 125000");
    PASSTHRU_MSG passAll = MakeMessage(CAN_PS, std::string(4, '\0'));
    StartFilter(s, can, PASS_FILTER, &passAll, &passAll, nullptr, "before pins");
    SetPins(s, can, 0x0607, "6/7");
    SetPins(s, can, 0x030B, "3/11");
    StartFilter(s, can, PASS_FILTER, &passAll, &passAll, nullptr, "pass all");
    SCONFIG loopbackOn[] = {{LOOPBACK, 1}};
    SCONFIG_LIST set = {1, loopbackOn};
    s.Note("Ioctl SET_CONFIG LOOPBACK=1", s.api_.PassThruIoctl(can, SET_CONFIG, &set, nullptr));
    SCONFIG read[] = {{J1962_PINS, Unset}};
    SCONFIG_LIST get = {1, read};
    s.Note("Ioctl GET_CONFIG J1962_PINS", s.api_.PassThruIoctl(can, GET_CONFIG, &get, nullptr),
           [&] { return Id("J1962_PINS", read[0].Value); });
    Write(
        s, can,
        {MakeMessage(CAN_PS, std::string("\x00\x00\x03\x21\xAA\xBB", 6)),
         MakeMessage(CAN_PS, std::string("\x00\x00\x04\x56\x01\x02\x03\x04\x05\x06\x07\x08", 12))},
        "two frames");
    Read(s, can, 3, "echoes");
    s.Note("Disconnect CAN_PS", s.api_.PassThruDisconnect(can));
}

// Opens the device as most sessions begin.
unsigned long Open(Script& s) {
    unsigned long device = Unset;
    s.Note("Open(NULL, &id)", s.api_.PassThruOpen(nullptr, &device),
           [&] { return Id("DeviceID", device); });
    return device;
}

// UDS on an ISO15765_PS channel on pins 6/14; the channel.
unsigned long PinSwitchedUds(Script& s, unsigned long device) {
    const unsigned long iso = Connect(s, device, ISO15765_PS, 0, 500000, "ISO15765_PS 500000");
    SetPins(s, iso, 0x060E, "6/14");
    UdsExchange(s, iso, ISO15765_PS);
    return iso;
}

} // namespace

PASSTHRU_MSG MakeMessage(unsigned long protocol, const std::string& bytes, unsigned long txFlags) {
    PASSTHRU_MSG msg = {};
    msg.ProtocolID = protocol;
    msg.TxFlags = txFlags;
    msg.DataSize = static_cast<unsigned long>(std::min<std::size_t>(bytes.size(), PassThruMaxData));
    std::memcpy(msg.Data, bytes.data(), msg.DataSize);
    return msg;
}

std::string RunOpenAndClose(const J2534Functions& api) {
    Script s(api);
    const unsigned long device = Open(s);
    s.Note("Close", api.PassThruClose(device));
    return s.Transcript();
}

std::string RunUdsSession(const J2534Functions& api) {
    Script s(api);
    const unsigned long device = Open(s);
    UdsExchange(s, Connect(s, device, ISO15765, 0, 500000, "ISO15765 500000"));
    return s.Transcript();
}

std::string RunPinSwitchedUdsSession(const J2534Functions& api) {
    Script s(api);
    PinSwitchedUds(s, Open(s));
    return s.Transcript();
}

std::string RunPinSwitchedSession(const J2534Functions& api) {
    Script s(api);
    const unsigned long device = Open(s);
    const unsigned long iso = PinSwitchedUds(s, device);
    PinSwitchedCan(s, device);
    s.Note("Disconnect ISO15765_PS", api.PassThruDisconnect(iso));
    s.Note("Close", api.PassThruClose(device));
    return s.Transcript();
}

std::string RunSession(const J2534Functions& api) {
    Script s(api);
    unsigned long device = Unset;
    OpenAndDescribe(s, device);
    ConnectErrors(s, device);
    const unsigned long can = Connect(s, device, CAN, 0, 500000, "CAN 500000");
    Connect(s, device, CAN, 0, 250000, "CAN again");
    const unsigned long iso = Connect(s, device, ISO15765, 0, 500000, "ISO15765 500000");
    CanTraffic(s, can);
    UdsExchange(s, iso);
    WrongIds(s);
    s.Note("Disconnect CAN", api.PassThruDisconnect(can));
    s.Note("Disconnect CAN again", api.PassThruDisconnect(can));
    s.Note("Disconnect ISO15765", api.PassThruDisconnect(iso));
    s.Note("Close", api.PassThruClose(device));
    s.Note("Close again", api.PassThruClose(device));
    return s.Transcript();
}

std::string RunDemoSession(const J2534Functions& api) {
    Script s(api);
    const unsigned long device = Open(s);
    const unsigned long can = Connect(s, device, CAN, 0, 500000, "CAN 500000");
    Write(s, can, {MakeMessage(CAN, std::string("\x00\x00\x01\x00\x11\x22\x33", 7))}, "one frame");
    const unsigned long iso = Connect(s, device, ISO15765, 0, 500000, "ISO15765 500000");
    PASSTHRU_MSG request = TesterRequest();
    FlowControl(s, iso, &request, "0x7E8/0x7E0");
    // Extended session, the VIN, an identifier the ECU refuses, tester present.
    for (const std::string& uds : {std::string("\x10\x03", 2), std::string("\x22\xF1\x90", 3),
                                   std::string("\x22\x12\x34", 3), std::string("\x3E\x00", 2)})
        Ask(s, iso, uds);
    s.Note("Disconnect ISO15765", api.PassThruDisconnect(iso));
    s.Note("Disconnect CAN", api.PassThruDisconnect(can));
    s.Note("Close", api.PassThruClose(device));
    return s.Transcript();
}
