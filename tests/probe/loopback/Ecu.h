#pragma once

#include <string>

// A small engine ECU on ISO 15765 that answers a few UDS requests, so that a
// session through the loopback adapter is a real exchange.
constexpr unsigned long EcuRequestId = 0x7E0;
constexpr unsigned long EcuResponseId = 0x7E8;
extern const char* const EcuVin;

// The ECU's answer to one request (the UDS bytes without the CAN ID).
std::string EcuAnswer(const std::string& request);
