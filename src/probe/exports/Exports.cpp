// The fourteen functions an application calls. Each forwards to the traced
// adapter, records the call and returns what the adapter returned.
#include "probe/capture/ActiveTrace.h"
#include "probe/capture/Capture.h"
#include "probe/capture/FaultObserver.h"
#include "probe/exports/Forward.h"
#include "probe/exports/Tracer.h"

#define DECLARE_EXPORT(name, params) extern "C" long WINAPI name params;
J2534_FUNCTIONS(DECLARE_EXPORT)
#undef DECLARE_EXPORT

#define FORWARD(name, whenNoAdapter, ...)                                                          \
    Forward(start, &J2534Functions::name, J2534Function::name, #name, whenNoAdapter, __VA_ARGS__)

namespace {

bool ReadsDeviceValue(unsigned long ioctlId) {
    return ioctlId == READ_VBATT || ioctlId == READ_PROG_VOLTAGE;
}

MessageCountBefore CountBefore(const unsigned long* pNumMsgs) {
    return {pNumMsgs ? *pNumMsgs : 0};
}

long Open(const CallStart& start, void* pName, unsigned long* pDeviceID) {
    const TracedAdapter* adapter = nullptr;
    const long loaded = LoadTracedAdapter(adapter);
    try {
        char problem[PassThruTextSize] = "";
        if (!adapter)
            CopyOwnError(problem);
        StartTrace(adapter ? adapter->name : "(none)", adapter ? adapter->library : problem,
                   start.ticks);
    } catch (...) {
        // untraced, as when the trace folder can't be had
    }
    if (loaded != STATUS_NOERROR)
        return loaded;
    // An adapter in a host of its own faults there, not here.
    if (ActiveJournal() && !adapter->remote)
        ObserveFaults(reinterpret_cast<const void*>(adapter->functions.PassThruOpen));
    CaptureOpen(start.Entering(), pName, pDeviceID);
    return FORWARD(PassThruOpen, ERR_FAILED, pName, pDeviceID);
}

} // namespace

long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID) {
    const CallStart start;
    const long result = Open(start, pName, pDeviceID);
    if (result == STATUS_NOERROR)
        DeviceOpened();
    CaptureOpen(start.Returned(result), pName, pDeviceID);
    return result;
}

long WINAPI PassThruClose(unsigned long DeviceID) {
    const CallStart start;
    CaptureClose(start.Entering(), DeviceID);
    const long result = FORWARD(PassThruClose, ERR_INVALID_DEVICE_ID, DeviceID);
    CaptureClose(start.Returned(result), DeviceID);
    // A device that fails to close (unplugged, say) is gone all the same;
    // only an ID that was never open leaves the count as it is.
    if (result != ERR_INVALID_DEVICE_ID)
        DeviceClosed();
    return result;
}

long WINAPI PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,
                            unsigned long BaudRate, unsigned long* pChannelID) {
    const CallStart start;
    CaptureConnect(start.Entering(), DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
    const long result = FORWARD(PassThruConnect, ERR_INVALID_DEVICE_ID, DeviceID, ProtocolID, Flags,
                                BaudRate, pChannelID);
    CaptureConnect(start.Returned(result), DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
    return result;
}

long WINAPI PassThruDisconnect(unsigned long ChannelID) {
    const CallStart start;
    CaptureDisconnect(start.Entering(), ChannelID);
    const long result = FORWARD(PassThruDisconnect, ERR_INVALID_CHANNEL_ID, ChannelID);
    CaptureDisconnect(start.Returned(result), ChannelID);
    return result;
}

long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                             unsigned long Timeout) {
    const CallStart start;
    const MessageCountBefore before = CountBefore(pNumMsgs);
    CaptureMessages(J2534Function::PassThruReadMsgs, start.Entering(), ChannelID, pMsg, before,
                    pNumMsgs, Timeout);
    const long result =
        FORWARD(PassThruReadMsgs, ERR_INVALID_CHANNEL_ID, ChannelID, pMsg, pNumMsgs, Timeout);
    CaptureMessages(J2534Function::PassThruReadMsgs, start.Returned(result), ChannelID, pMsg,
                    before, pNumMsgs, Timeout);
    return result;
}

long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                              unsigned long Timeout) {
    const CallStart start;
    const MessageCountBefore before = CountBefore(pNumMsgs);
    CaptureMessages(J2534Function::PassThruWriteMsgs, start.Entering(), ChannelID, pMsg, before,
                    pNumMsgs, Timeout);
    const long result =
        FORWARD(PassThruWriteMsgs, ERR_INVALID_CHANNEL_ID, ChannelID, pMsg, pNumMsgs, Timeout);
    CaptureMessages(J2534Function::PassThruWriteMsgs, start.Returned(result), ChannelID, pMsg,
                    before, pNumMsgs, Timeout);
    return result;
}

long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                     unsigned long* pMsgID, unsigned long TimeInterval) {
    const CallStart start;
    CaptureStartPeriodic(start.Entering(), ChannelID, pMsg, pMsgID, TimeInterval);
    const long result = FORWARD(PassThruStartPeriodicMsg, ERR_INVALID_CHANNEL_ID, ChannelID, pMsg,
                                pMsgID, TimeInterval);
    CaptureStartPeriodic(start.Returned(result), ChannelID, pMsg, pMsgID, TimeInterval);
    return result;
}

long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID) {
    const CallStart start;
    CaptureStop(J2534Function::PassThruStopPeriodicMsg, start.Entering(), ChannelID, MsgID);
    const long result = FORWARD(PassThruStopPeriodicMsg, ERR_INVALID_CHANNEL_ID, ChannelID, MsgID);
    CaptureStop(J2534Function::PassThruStopPeriodicMsg, start.Returned(result), ChannelID, MsgID);
    return result;
}

long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                   PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                   PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID) {
    const CallStart start;
    CaptureStartFilter(start.Entering(), ChannelID, FilterType, pMaskMsg, pPatternMsg,
                       pFlowControlMsg, pFilterID);
    const long result = FORWARD(PassThruStartMsgFilter, ERR_INVALID_CHANNEL_ID, ChannelID,
                                FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
    CaptureStartFilter(start.Returned(result), ChannelID, FilterType, pMaskMsg, pPatternMsg,
                       pFlowControlMsg, pFilterID);
    return result;
}

long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID) {
    const CallStart start;
    CaptureStop(J2534Function::PassThruStopMsgFilter, start.Entering(), ChannelID, FilterID);
    const long result = FORWARD(PassThruStopMsgFilter, ERR_INVALID_CHANNEL_ID, ChannelID, FilterID);
    CaptureStop(J2534Function::PassThruStopMsgFilter, start.Returned(result), ChannelID, FilterID);
    return result;
}

long WINAPI PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber,
                                          unsigned long Voltage) {
    const CallStart start;
    CaptureSetVoltage(start.Entering(), DeviceID, PinNumber, Voltage);
    const long result =
        FORWARD(PassThruSetProgrammingVoltage, ERR_INVALID_DEVICE_ID, DeviceID, PinNumber, Voltage);
    CaptureSetVoltage(start.Returned(result), DeviceID, PinNumber, Voltage);
    return result;
}

long WINAPI PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                char* pApiVersion) {
    const CallStart start;
    CaptureReadVersion(start.Entering(), DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
    const long result = FORWARD(PassThruReadVersion, ERR_INVALID_DEVICE_ID, DeviceID,
                                pFirmwareVersion, pDllVersion, pApiVersion);
    CaptureReadVersion(start.Returned(result), DeviceID, pFirmwareVersion, pDllVersion,
                       pApiVersion);
    return result;
}

namespace {

long GetLastErrorText(const CallStart& start, char* pErrorDescription) {
    if (pErrorDescription && CopyOwnError(pErrorDescription))
        return STATUS_NOERROR;
    if (!LoadedAdapter()) {
        if (!pErrorDescription)
            return ERR_NULL_PARAMETER;
        pErrorDescription[0] = '\0';
        return STATUS_NOERROR;
    }
    CaptureGetLastError(start.Entering(), pErrorDescription);
    return FORWARD(PassThruGetLastError, ERR_FAILED, pErrorDescription);
}

} // namespace

long WINAPI PassThruGetLastError(char* pErrorDescription) {
    const CallStart start;
    const long result = GetLastErrorText(start, pErrorDescription);
    CaptureGetLastError(start.Returned(result), pErrorDescription);
    return result;
}

long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                          void* pOutput) {
    const CallStart start;
    CaptureIoctl(start.Entering(), ChannelID, IoctlID, pInput, pOutput);
    const long result = FORWARD(
        PassThruIoctl, ReadsDeviceValue(IoctlID) ? ERR_INVALID_DEVICE_ID : ERR_INVALID_CHANNEL_ID,
        ChannelID, IoctlID, pInput, pOutput);
    CaptureIoctl(start.Returned(result), ChannelID, IoctlID, pInput, pOutput);
    return result;
}
