#pragma once

#include "probe/TraceRecord.h"

#include <cstdint>

// The calling thread's half of tracing: it copies what a call gave and got
// into one journal record and returns. It reads application memory only as
// the adapter did: messages up to the counts the adapter returned, texts and
// out parameters only after the adapter succeeded.

// The moment a call began.
struct CallStart {
    std::int64_t ticks;
    CallStart();
};

// What some calls need to keep from before the adapter changed it.
struct MessageCountBefore {
    unsigned long requested; // *pNumMsgs as the application set it
};

void CaptureOpen(const CallStart& start, long result, const void* pName,
                 const unsigned long* pDeviceID);
void CaptureClose(const CallStart& start, long result, unsigned long deviceId);
void CaptureConnect(const CallStart& start, long result, unsigned long deviceId,
                    unsigned long protocolId, unsigned long flags, unsigned long baudRate,
                    const unsigned long* pChannelID);
void CaptureDisconnect(const CallStart& start, long result, unsigned long channelId);
void CaptureMessages(J2534Function function, const CallStart& start, long result,
                     unsigned long channelId, const PASSTHRU_MSG* pMsg,
                     const MessageCountBefore& before, const unsigned long* pNumMsgs,
                     unsigned long timeout);
void CaptureStartPeriodic(const CallStart& start, long result, unsigned long channelId,
                          const PASSTHRU_MSG* pMsg, const unsigned long* pMsgID,
                          unsigned long interval);
void CaptureStop(J2534Function function, const CallStart& start, long result,
                 unsigned long channelId, unsigned long id);
void CaptureStartFilter(const CallStart& start, long result, unsigned long channelId,
                        unsigned long filterType, const PASSTHRU_MSG* pMask,
                        const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                        const unsigned long* pFilterID);
void CaptureSetVoltage(const CallStart& start, long result, unsigned long deviceId,
                       unsigned long pin, unsigned long voltage);
void CaptureReadVersion(const CallStart& start, long result, unsigned long deviceId,
                        const char* firmware, const char* dll, const char* api);
void CaptureGetLastError(const CallStart& start, long result, const char* description);
void CaptureIoctl(const CallStart& start, long result, unsigned long channelId,
                  unsigned long ioctlId, const void* pInput, const void* pOutput);
