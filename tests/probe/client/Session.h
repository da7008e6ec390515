#pragma once

#include "j2534/J2534.h"

#include <string>

// One scripted session as a diagnostic application would run it, calling all
// fourteen functions with valid and invalid arguments. Returns a transcript
// of every return code and out parameter: the same adapter gives the same
// transcript, however it is reached.
std::string RunSession(const J2534Functions& api);

// Opens the device and closes it again.
std::string RunOpenAndClose(const J2534Functions& api);

// Opens the device and runs a short UDS exchange on ISO 15765, leaving the
// device open.
std::string RunUdsSession(const J2534Functions& api);
// The same on an ISO15765_PS channel on pins 6/14: left open too.
std::string RunPinSwitchedUdsSession(const J2534Functions& api);

// Opens the device and runs a session on pin-switched channels: UDS on
// ISO15765_PS over pins 6/14, then CAN frames on CAN_PS over pins 3/11.
std::string RunPinSwitchedSession(const J2534Functions& api);

// A message of the given protocol whose data is the given bytes.
PASSTHRU_MSG MakeMessage(unsigned long protocol, const std::string& bytes,
                         unsigned long txFlags = 0);

// The short session of `make run`: open, a CAN frame, and on ISO 15765 an
// extended session, the VIN, a refused identifier and tester present; closes.
std::string RunDemoSession(const J2534Functions& api);
