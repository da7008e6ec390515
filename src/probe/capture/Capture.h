#pragma once

#include "probe/journal/core/TraceRecord.h"

#include <cstdint>

// The calling thread's half of tracing: it copies what a call gave and got
// into one journal record and returns. It reads application memory only as
// the adapter did: messages up to the counts the adapter returned, texts and
// out parameters only after the adapter succeeded.

// Each call is recorded twice: on its way into the adapter, with what the
// application gave it, and once it returned, with everything.
struct CallPhase {
    std::int64_t ticks;   // when the call began
    std::uint64_t cycles; // and by the processor's counter, or 0
    bool entering;
    long result;   // STATUS_NOERROR while entering: every input is kept
    int* heldSlot; // the call's slot in the table of calls in flight, -1 for none
};

// The moment a call began, and the slot its entry holds until it returns.
struct CallStart {
    std::int64_t ticks;
    std::uint64_t cycles;
    mutable int heldSlot = -1;
    CallStart();
    CallPhase Entering() const { return {ticks, cycles, true, STATUS_NOERROR, &heldSlot}; }
    CallPhase Returned(long result) const { return {ticks, cycles, false, result, &heldSlot}; }
};

// What some calls need to keep from before the adapter changed it.
struct MessageCountBefore {
    unsigned long requested; // *pNumMsgs as the application set it
};

void CaptureOpen(const CallPhase& call, const void* pName, const unsigned long* pDeviceID);
void CaptureClose(const CallPhase& call, unsigned long deviceId);
void CaptureConnect(const CallPhase& call, unsigned long deviceId, unsigned long protocolId,
                    unsigned long flags, unsigned long baudRate, const unsigned long* pChannelID);
void CaptureDisconnect(const CallPhase& call, unsigned long channelId);
void CaptureMessages(J2534Function function, const CallPhase& call, unsigned long channelId,
                     const PASSTHRU_MSG* pMsg, const MessageCountBefore& before,
                     const unsigned long* pNumMsgs, unsigned long timeout);
void CaptureStartPeriodic(const CallPhase& call, unsigned long channelId, const PASSTHRU_MSG* pMsg,
                          const unsigned long* pMsgID, unsigned long interval);
void CaptureStop(J2534Function function, const CallPhase& call, unsigned long channelId,
                 unsigned long id);
void CaptureStartFilter(const CallPhase& call, unsigned long channelId, unsigned long filterType,
                        const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                        const PASSTHRU_MSG* pFlowControl, const unsigned long* pFilterID);
void CaptureSetVoltage(const CallPhase& call, unsigned long deviceId, unsigned long pin,
                       unsigned long voltage);
void CaptureReadVersion(const CallPhase& call, unsigned long deviceId, const char* firmware,
                        const char* dll, const char* api);
void CaptureGetLastError(const CallPhase& call, const char* description);
void CaptureIoctl(const CallPhase& call, unsigned long channelId, unsigned long ioctlId,
                  const void* pInput, const void* pOutput);

// The call will not return: the application's own handler is taking the
// thread out of the adapter. Its entry goes into the journal as it was
// given, and its slot is freed.
void CaptureUnwound(J2534Function function, const CallStart& start) noexcept;
