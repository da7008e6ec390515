#include "Ecu.h"

const char* const EcuVin = "WVWZZZ1JZ3W386752";

namespace {

constexpr char NegativeResponse = 0x7F;
constexpr char ServiceNotSupported = 0x11;
constexpr char RequestOutOfRange = 0x31;
constexpr char IncorrectLength = 0x13;

std::string Negative(char service, char reason) {
    return {NegativeResponse, service, reason};
}

std::string ReadDataByIdentifier(const std::string& request) {
    if (request.size() != 3)
        return Negative(request[0], IncorrectLength);
    if (request.compare(1, 2, "\xF1\x90") == 0)
        return std::string("\x62\xF1\x90") + EcuVin;
    return Negative(request[0], RequestOutOfRange);
}

} // namespace

std::string EcuAnswer(const std::string& request) {
    if (request.empty())
        return {};
    switch (static_cast<unsigned char>(request[0])) {
    case 0x10: // DiagnosticSessionControl: P2 50 ms, P2* 5000 ms
        if (request.size() != 2)
            return Negative(request[0], IncorrectLength);
        return std::string("\x50", 1) + request[1] + std::string("\x00\x32\x01\xF4", 4);
    case 0x22:
        return ReadDataByIdentifier(request);
    case 0x3E: // TesterPresent
        return std::string("\x7E", 1) + (request.size() > 1 ? request[1] : '\0');
    default:
        return Negative(request[0], ServiceNotSupported);
    }
}
