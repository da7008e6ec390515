#pragma once

// The SAE J2534-1 04.04 pass-thru API as an application sees it: the message
// and configuration structures, the numbers the standard names, and the
// fourteen functions of a device's function library. The J2534-2 numbers
// here are only those that public descriptions of the optional features
// confirm; the rest are shown as numbers.

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
// The journal's readers and the trace's formats also build natively, for
// the fuzzers; they call no function here.
#define WINAPI
#endif

// Largest message a PASSTHRU_MSG carries.
constexpr unsigned long PassThruMaxData = 4128;

struct PASSTHRU_MSG {
    unsigned long ProtocolID;
    unsigned long RxStatus;
    unsigned long TxFlags;
    unsigned long Timestamp; // microseconds, the adapter's clock
    unsigned long DataSize;
    unsigned long ExtraDataIndex;
    unsigned char Data[PassThruMaxData];
};

struct SCONFIG {
    unsigned long Parameter;
    unsigned long Value;
};

struct SCONFIG_LIST {
    unsigned long NumOfParams;
    SCONFIG* ConfigPtr;
};

struct SBYTE_ARRAY {
    unsigned long NumOfBytes;
    unsigned char* BytePtr;
};

// Protocol IDs.
constexpr unsigned long J1850VPW = 0x01;
constexpr unsigned long J1850PWM = 0x02;
constexpr unsigned long ISO9141 = 0x03;
constexpr unsigned long ISO14230 = 0x04;
constexpr unsigned long CAN = 0x05;
constexpr unsigned long ISO15765 = 0x06;
constexpr unsigned long SCI_A_ENGINE = 0x07;
constexpr unsigned long SCI_A_TRANS = 0x08;
constexpr unsigned long SCI_B_ENGINE = 0x09;
constexpr unsigned long SCI_B_TRANS = 0x0A;

// J2534-2 protocol IDs: CAN and ISO 15765 on the connector pins J1962_PINS
// selects, and CAN FD on selected pins.
constexpr unsigned long CAN_PS = 0x8004;
constexpr unsigned long ISO15765_PS = 0x8005;
constexpr unsigned long FD_CAN_PS = 0x8011;

// PassThruConnect flags.
constexpr unsigned long CAN_29BIT_ID = 0x00000100;
constexpr unsigned long ISO9141_NO_CHECKSUM = 0x00000200;
constexpr unsigned long CAN_ID_BOTH = 0x00000800;
constexpr unsigned long ISO9141_K_LINE_ONLY = 0x00001000;

// TxFlags (CAN_29BIT_ID above is one too).
constexpr unsigned long ISO15765_FRAME_PAD = 0x00000040;
constexpr unsigned long ISO15765_ADDR_TYPE = 0x00000080;
constexpr unsigned long WAIT_P3_MIN_ONLY = 0x00000200;
constexpr unsigned long SW_CAN_HV_TX = 0x00000400;
constexpr unsigned long SCI_MODE = 0x00400000;
constexpr unsigned long SCI_TX_VOLTAGE = 0x00800000;

// RxStatus bits (ISO15765_ADDR_TYPE and CAN_29BIT_ID above are two too).
constexpr unsigned long TX_MSG_TYPE = 0x00000001;
constexpr unsigned long START_OF_MESSAGE = 0x00000002;
constexpr unsigned long RX_BREAK = 0x00000004;
constexpr unsigned long TX_INDICATION = 0x00000008;
constexpr unsigned long ISO15765_PADDING_ERROR = 0x00000010;

// Filter types.
constexpr unsigned long PASS_FILTER = 0x01;
constexpr unsigned long BLOCK_FILTER = 0x02;
constexpr unsigned long FLOW_CONTROL_FILTER = 0x03;

// Programming voltages besides millivolts.
constexpr unsigned long SHORT_TO_GROUND = 0xFFFFFFFE;
constexpr unsigned long VOLTAGE_OFF = 0xFFFFFFFF;

// Ioctl IDs.
constexpr unsigned long GET_CONFIG = 0x01;
constexpr unsigned long SET_CONFIG = 0x02;
constexpr unsigned long READ_VBATT = 0x03;
constexpr unsigned long FIVE_BAUD_INIT = 0x04;
constexpr unsigned long FAST_INIT = 0x05;
constexpr unsigned long CLEAR_TX_BUFFER = 0x07;
constexpr unsigned long CLEAR_RX_BUFFER = 0x08;
constexpr unsigned long CLEAR_PERIODIC_MSGS = 0x09;
constexpr unsigned long CLEAR_MSG_FILTERS = 0x0A;
constexpr unsigned long CLEAR_FUNCT_MSG_LOOKUP_TABLE = 0x0B;
constexpr unsigned long ADD_TO_FUNCT_MSG_LOOKUP_TABLE = 0x0C;
constexpr unsigned long DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE = 0x0D;
constexpr unsigned long READ_PROG_VOLTAGE = 0x0E;

// Configuration parameters of GET_CONFIG and SET_CONFIG.
constexpr unsigned long DATA_RATE = 0x01;
constexpr unsigned long LOOPBACK = 0x03;
constexpr unsigned long NODE_ADDRESS = 0x04;
constexpr unsigned long NETWORK_LINE = 0x05;
constexpr unsigned long P1_MIN = 0x06;
constexpr unsigned long P1_MAX = 0x07;
constexpr unsigned long P2_MIN = 0x08;
constexpr unsigned long P2_MAX = 0x09;
constexpr unsigned long P3_MIN = 0x0A;
constexpr unsigned long P3_MAX = 0x0B;
constexpr unsigned long P4_MIN = 0x0C;
constexpr unsigned long P4_MAX = 0x0D;
constexpr unsigned long W1 = 0x0E;
constexpr unsigned long W2 = 0x0F;
constexpr unsigned long W3 = 0x10;
constexpr unsigned long W4 = 0x11;
constexpr unsigned long W5 = 0x12;
constexpr unsigned long TIDLE = 0x13;
constexpr unsigned long TINIL = 0x14;
constexpr unsigned long TWUP = 0x15;
constexpr unsigned long PARITY = 0x16;
constexpr unsigned long BIT_SAMPLE_POINT = 0x17;
constexpr unsigned long SYNC_JUMP_WIDTH = 0x18;
constexpr unsigned long W0 = 0x19;
constexpr unsigned long T1_MAX = 0x1A;
constexpr unsigned long T2_MAX = 0x1B;
constexpr unsigned long T4_MAX = 0x1C;
constexpr unsigned long T5_MAX = 0x1D;
constexpr unsigned long ISO15765_BS = 0x1E;
constexpr unsigned long ISO15765_STMIN = 0x1F;
constexpr unsigned long DATA_BITS = 0x20;
constexpr unsigned long FIVE_BAUD_MOD = 0x21;
constexpr unsigned long BS_TX = 0x22;
constexpr unsigned long STMIN_TX = 0x23;
constexpr unsigned long T3_MAX = 0x24;
constexpr unsigned long ISO15765_WFT_MAX = 0x25;
// J2534-2: the two connector pins of a pin-switched channel, the first in
// bits 8-15 and the second in bits 0-7 (pins 6 and 14: 0x060E).
constexpr unsigned long J1962_PINS = 0x8001;

// Return codes.
constexpr long STATUS_NOERROR = 0x00;
constexpr long ERR_NOT_SUPPORTED = 0x01;
constexpr long ERR_INVALID_CHANNEL_ID = 0x02;
constexpr long ERR_INVALID_PROTOCOL_ID = 0x03;
constexpr long ERR_NULL_PARAMETER = 0x04;
constexpr long ERR_INVALID_IOCTL_VALUE = 0x05;
constexpr long ERR_INVALID_FLAGS = 0x06;
constexpr long ERR_FAILED = 0x07;
constexpr long ERR_DEVICE_NOT_CONNECTED = 0x08;
constexpr long ERR_TIMEOUT = 0x09;
constexpr long ERR_INVALID_MSG = 0x0A;
constexpr long ERR_INVALID_TIME_INTERVAL = 0x0B;
constexpr long ERR_EXCEEDED_LIMIT = 0x0C;
constexpr long ERR_INVALID_MSG_ID = 0x0D;
constexpr long ERR_DEVICE_IN_USE = 0x0E;
constexpr long ERR_INVALID_IOCTL_ID = 0x0F;
constexpr long ERR_BUFFER_EMPTY = 0x10;
constexpr long ERR_BUFFER_FULL = 0x11;
constexpr long ERR_BUFFER_OVERFLOW = 0x12;
constexpr long ERR_PIN_INVALID = 0x13;
constexpr long ERR_CHANNEL_IN_USE = 0x14;
constexpr long ERR_MSG_PROTOCOL_ID = 0x15;
constexpr long ERR_INVALID_FILTER_ID = 0x16;
constexpr long ERR_NO_FLOW_CONTROL = 0x17;
constexpr long ERR_NOT_UNIQUE = 0x18;
constexpr long ERR_INVALID_BAUDRATE = 0x19;
constexpr long ERR_INVALID_DEVICE_ID = 0x1A;

// PassThruReadVersion and PassThruGetLastError fill buffers of this size.
constexpr unsigned long PassThruTextSize = 80;

// The fourteen functions, each named once: X(name, parameter list).
#define J2534_FUNCTIONS(X)                                                                         \
    X(PassThruOpen, (void* pName, unsigned long* pDeviceID))                                       \
    X(PassThruClose, (unsigned long DeviceID))                                                     \
    X(PassThruConnect, (unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,     \
                        unsigned long BaudRate, unsigned long* pChannelID))                        \
    X(PassThruDisconnect, (unsigned long ChannelID))                                               \
    X(PassThruReadMsgs, (unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,     \
                         unsigned long Timeout))                                                   \
    X(PassThruWriteMsgs, (unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,    \
                          unsigned long Timeout))                                                  \
    X(PassThruStartPeriodicMsg, (unsigned long ChannelID, PASSTHRU_MSG* pMsg,                      \
                                 unsigned long* pMsgID, unsigned long TimeInterval))               \
    X(PassThruStopPeriodicMsg, (unsigned long ChannelID, unsigned long MsgID))                     \
    X(PassThruStartMsgFilter,                                                                      \
      (unsigned long ChannelID, unsigned long FilterType, PASSTHRU_MSG* pMaskMsg,                  \
       PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID))        \
    X(PassThruStopMsgFilter, (unsigned long ChannelID, unsigned long FilterID))                    \
    X(PassThruSetProgrammingVoltage,                                                               \
      (unsigned long DeviceID, unsigned long PinNumber, unsigned long Voltage))                    \
    X(PassThruReadVersion,                                                                         \
      (unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion))      \
    X(PassThruGetLastError, (char* pErrorDescription))                                             \
    X(PassThruIoctl, (unsigned long ChannelID, unsigned long IoctlID, void* pInput, void* pOutput))

// A pointer type for each function, as GetProcAddress gives it: PassThruOpenFn, ...
#define J2534_POINTER_TYPE(name, params) using name##Fn = long(WINAPI*) params;
J2534_FUNCTIONS(J2534_POINTER_TYPE)
#undef J2534_POINTER_TYPE

// The fourteen functions by number, in the order the standard lists them.
enum class J2534Function : std::uint16_t {
#define J2534_ENUM(name, params) name,
    J2534_FUNCTIONS(J2534_ENUM)
#undef J2534_ENUM
        Count
};

// Whether a function's first argument is a channel: for PassThruIoctl a
// channel, or the device for the device's own values.
constexpr bool NamesChannelFirst(J2534Function function) {
    switch (function) {
    case J2534Function::PassThruDisconnect:
    case J2534Function::PassThruReadMsgs:
    case J2534Function::PassThruWriteMsgs:
    case J2534Function::PassThruStartPeriodicMsg:
    case J2534Function::PassThruStopPeriodicMsg:
    case J2534Function::PassThruStartMsgFilter:
    case J2534Function::PassThruStopMsgFilter:
    case J2534Function::PassThruIoctl:
        return true;
    default:
        return false;
    }
}

// A function library's fourteen entry points; a missing one is null.
struct J2534Functions {
#define J2534_MEMBER(name, params) name##Fn name = nullptr;
    J2534_FUNCTIONS(J2534_MEMBER)
#undef J2534_MEMBER
};

#ifdef _WIN32
// Fills functions from a loaded library by the functions' plain names.
inline void ResolveJ2534Functions(HMODULE library, J2534Functions& functions) {
#define J2534_RESOLVE(name, params)                                                                \
    functions.name =                                                                               \
        reinterpret_cast<name##Fn>(reinterpret_cast<void*>(GetProcAddress(library, #name)));
    J2534_FUNCTIONS(J2534_RESOLVE)
#undef J2534_RESOLVE
}
#endif
