// The fourteen functions an application calls. Each forwards to the traced
// adapter and returns what the adapter returned.
#include "probe/Forward.h"

#define DECLARE_EXPORT(name, params) extern "C" long WINAPI name params;
J2534_FUNCTIONS(DECLARE_EXPORT)
#undef DECLARE_EXPORT

#define FORWARD(name, whenNoAdapter, ...)                                                          \
    Forward(&J2534Functions::name, #name, whenNoAdapter, __VA_ARGS__)

namespace {

bool ReadsDeviceValue(unsigned long ioctlId) {
    return ioctlId == READ_VBATT || ioctlId == READ_PROG_VOLTAGE;
}

} // namespace

long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID) {
    const TracedAdapter* adapter = nullptr;
    if (const long result = LoadTracedAdapter(adapter); result != STATUS_NOERROR)
        return result;
    return FORWARD(PassThruOpen, ERR_FAILED, pName, pDeviceID);
}

long WINAPI PassThruClose(unsigned long DeviceID) {
    return FORWARD(PassThruClose, ERR_INVALID_DEVICE_ID, DeviceID);
}

long WINAPI PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,
                            unsigned long BaudRate, unsigned long* pChannelID) {
    return FORWARD(PassThruConnect, ERR_INVALID_DEVICE_ID, DeviceID, ProtocolID, Flags, BaudRate,
                   pChannelID);
}

long WINAPI PassThruDisconnect(unsigned long ChannelID) {
    return FORWARD(PassThruDisconnect, ERR_INVALID_CHANNEL_ID, ChannelID);
}

long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                             unsigned long Timeout) {
    return FORWARD(PassThruReadMsgs, ERR_INVALID_CHANNEL_ID, ChannelID, pMsg, pNumMsgs, Timeout);
}

long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                              unsigned long Timeout) {
    return FORWARD(PassThruWriteMsgs, ERR_INVALID_CHANNEL_ID, ChannelID, pMsg, pNumMsgs, Timeout);
}

long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                     unsigned long* pMsgID, unsigned long TimeInterval) {
    return FORWARD(PassThruStartPeriodicMsg, ERR_INVALID_CHANNEL_ID, ChannelID, pMsg, pMsgID,
                   TimeInterval);
}

long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID) {
    return FORWARD(PassThruStopPeriodicMsg, ERR_INVALID_CHANNEL_ID, ChannelID, MsgID);
}

long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                   PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                   PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID) {
    return FORWARD(PassThruStartMsgFilter, ERR_INVALID_CHANNEL_ID, ChannelID, FilterType, pMaskMsg,
                   pPatternMsg, pFlowControlMsg, pFilterID);
}

long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID) {
    return FORWARD(PassThruStopMsgFilter, ERR_INVALID_CHANNEL_ID, ChannelID, FilterID);
}

long WINAPI PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber,
                                          unsigned long Voltage) {
    return FORWARD(PassThruSetProgrammingVoltage, ERR_INVALID_DEVICE_ID, DeviceID, PinNumber,
                   Voltage);
}

long WINAPI PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                char* pApiVersion) {
    return FORWARD(PassThruReadVersion, ERR_INVALID_DEVICE_ID, DeviceID, pFirmwareVersion,
                   pDllVersion, pApiVersion);
}

long WINAPI PassThruGetLastError(char* pErrorDescription) {
    if (pErrorDescription && CopyOwnError(pErrorDescription))
        return STATUS_NOERROR;
    if (!LoadedAdapter()) {
        if (!pErrorDescription)
            return ERR_NULL_PARAMETER;
        pErrorDescription[0] = '\0';
        return STATUS_NOERROR;
    }
    return FORWARD(PassThruGetLastError, ERR_FAILED, pErrorDescription);
}

long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                          void* pOutput) {
    return FORWARD(PassThruIoctl,
                   ReadsDeviceValue(IoctlID) ? ERR_INVALID_DEVICE_ID : ERR_INVALID_CHANNEL_ID,
                   ChannelID, IoctlID, pInput, pOutput);
}
