#include "j2534/UdsNames.h"

#include <cstdio>

namespace {

struct CodeName {
    unsigned char code;
    const char* name;
};

// How a service's first bytes after the service byte are shown.
enum class Parameter {
    None,
    SubFunction, // a name from the service's own table, else its number
    Identifiers, // two-byte identifiers: "F190 F18C"
    Security,    // odd levels ask for a seed, even ones send the key
    Routine,     // a sub-function, then the routine's identifier
    Block,       // the block sequence counter
    Group,       // a three-byte DTC group
    Pids,        // one-byte OBD numbers after a label
};

constexpr CodeName Sessions[] = {{0x01, "defaultSession"},
                                 {0x02, "programmingSession"},
                                 {0x03, "extendedDiagnosticSession"},
                                 {0x04, "safetySystemDiagnosticSession"}};
constexpr CodeName Resets[] = {{0x01, "hardReset"},
                               {0x02, "keyOffOnReset"},
                               {0x03, "softReset"},
                               {0x04, "enableRapidPowerShutDown"},
                               {0x05, "disableRapidPowerShutDown"}};
constexpr CodeName DtcReports[] = {
    {0x01, "reportNumberOfDTCByStatusMask"},     {0x02, "reportDTCByStatusMask"},
    {0x03, "reportDTCSnapshotIdentification"},   {0x04, "reportDTCSnapshotRecordByDTCNumber"},
    {0x06, "reportDTCExtDataRecordByDTCNumber"}, {0x0A, "reportSupportedDTC"}};
constexpr CodeName Communication[] = {{0x00, "enableRxAndTx"},
                                      {0x01, "enableRxAndDisableTx"},
                                      {0x02, "disableRxAndEnableTx"},
                                      {0x03, "disableRxAndTx"}};
constexpr CodeName Routines[] = {
    {0x01, "startRoutine"}, {0x02, "stopRoutine"}, {0x03, "requestRoutineResults"}};
constexpr CodeName TesterPresent[] = {{0x00, "zeroSubFunction"}};
constexpr CodeName DtcSettings[] = {{0x01, "on"}, {0x02, "off"}};

struct CodeTable {
    const CodeName* begin;
    const CodeName* end;
};

template <std::size_t N> constexpr CodeTable TableOf(const CodeName (&names)[N]) {
    return {names, names + N};
}

struct Service {
    unsigned char service;
    const char* name;
    Parameter parameter;
    CodeTable subFunctions;
    const char* label; // before OBD numbers
};

constexpr Service UdsServices[] = {
    {0x10, "DiagnosticSessionControl", Parameter::SubFunction, TableOf(Sessions), ""},
    {0x11, "ECUReset", Parameter::SubFunction, TableOf(Resets), ""},
    {0x14, "ClearDiagnosticInformation", Parameter::Group, {}, ""},
    {0x19, "ReadDTCInformation", Parameter::SubFunction, TableOf(DtcReports), ""},
    {0x22, "ReadDataByIdentifier", Parameter::Identifiers, {}, ""},
    {0x23, "ReadMemoryByAddress", Parameter::None, {}, ""},
    {0x24, "ReadScalingDataByIdentifier", Parameter::Identifiers, {}, ""},
    {0x27, "SecurityAccess", Parameter::Security, {}, ""},
    {0x28, "CommunicationControl", Parameter::SubFunction, TableOf(Communication), ""},
    {0x29, "Authentication", Parameter::SubFunction, {}, ""},
    {0x2A, "ReadDataByPeriodicIdentifier", Parameter::None, {}, ""},
    {0x2C, "DynamicallyDefineDataIdentifier", Parameter::SubFunction, {}, ""},
    {0x2E, "WriteDataByIdentifier", Parameter::Identifiers, {}, ""},
    {0x2F, "InputOutputControlByIdentifier", Parameter::Identifiers, {}, ""},
    {0x31, "RoutineControl", Parameter::Routine, TableOf(Routines), ""},
    {0x34, "RequestDownload", Parameter::None, {}, ""},
    {0x35, "RequestUpload", Parameter::None, {}, ""},
    {0x36, "TransferData", Parameter::Block, {}, ""},
    {0x37, "RequestTransferExit", Parameter::None, {}, ""},
    {0x38, "RequestFileTransfer", Parameter::None, {}, ""},
    {0x3D, "WriteMemoryByAddress", Parameter::None, {}, ""},
    {0x3E, "TesterPresent", Parameter::SubFunction, TableOf(TesterPresent), ""},
    {0x83, "AccessTimingParameter", Parameter::SubFunction, {}, ""},
    {0x84, "SecuredDataTransmission", Parameter::None, {}, ""},
    {0x85, "ControlDTCSetting", Parameter::SubFunction, TableOf(DtcSettings), ""},
    {0x86, "ResponseOnEvent", Parameter::SubFunction, {}, ""},
    {0x87, "LinkControl", Parameter::SubFunction, {}, ""},
};

constexpr Service ObdServices[] = {
    {0x01, "OBD show current data", Parameter::Pids, {}, "PID"},
    {0x02, "OBD show freeze frame data", Parameter::Pids, {}, "PID"},
    {0x03, "OBD show stored DTCs", Parameter::None, {}, ""},
    {0x04, "OBD clear DTCs", Parameter::None, {}, ""},
    {0x05, "OBD oxygen sensor test results", Parameter::Pids, {}, "TID"},
    {0x06, "OBD on-board monitoring test results", Parameter::Pids, {}, "MID"},
    {0x07, "OBD show pending DTCs", Parameter::None, {}, ""},
    {0x08, "OBD control on-board system", Parameter::Pids, {}, "TID"},
    {0x09, "OBD request vehicle information", Parameter::Pids, {}, "InfoType"},
    {0x0A, "OBD show permanent DTCs", Parameter::None, {}, ""},
};

constexpr CodeName ResponseCodes[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "responsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x85, "engineRunTimeTooLow"},
    {0x86, "temperatureTooHigh"},
    {0x87, "temperatureTooLow"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x89, "vehicleSpeedTooLow"},
    {0x8A, "throttlePedalTooHigh"},
    {0x8B, "throttlePedalTooLow"},
    {0x8C, "transmissionRangeNotInNeutral"},
    {0x8D, "transmissionRangeNotInGear"},
    {0x8F, "brakeSwitchNotClosed"},
    {0x90, "shifterLeverNotInPark"},
    {0x91, "torqueConverterClutchLocked"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
};

constexpr unsigned char NegativeAnswer = 0x7F;
constexpr unsigned char PendingCode = 0x78;
constexpr unsigned char AnswerOffset = 0x40;
constexpr unsigned char SuppressPositiveAnswer = 0x80;
// Identifiers or numbers named at most: a longer list ends with "...".
constexpr std::size_t MaxListed = 8;

const CodeName* Find(CodeTable table, unsigned char code) {
    for (const CodeName* at = table.begin; at != table.end; ++at)
        if (at->code == code)
            return at;
    return nullptr;
}

const Service* FindService(unsigned char service, bool obd) {
    if (obd)
        for (const Service& known : ObdServices)
            if (known.service == service)
                return &known;
    for (const Service& known : UdsServices)
        if (known.service == service)
            return &known;
    return nullptr;
}

bool HasSubFunction(const Service* service) {
    return service &&
           (service->parameter == Parameter::SubFunction ||
            service->parameter == Parameter::Security || service->parameter == Parameter::Routine);
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string SubFunctionName(CodeTable table, unsigned char value) {
    const CodeName* known = Find(table, value);
    return known ? known->name : Hex2(value);
}

// A list of numbers width bytes each, as many as the bytes hold.
std::string List(const unsigned char* data, std::size_t size, std::size_t width) {
    std::string text;
    std::size_t listed = 0;
    for (std::size_t at = 0; size - at >= width; at += width, ++listed) {
        if (listed == MaxListed)
            return text + " ...";
        text += listed ? " " : "";
        for (std::size_t i = 0; i < width; ++i)
            text += Hex2(data[at + i]);
    }
    return text;
}

// The parameter after the service byte: params, size bytes (of an answer,
// the sub-function the answer repeats). Bytes too short for it show nothing.
std::string ParameterText(const Service& service, const unsigned char* params, std::size_t size,
                          bool answer) {
    if (size == 0)
        return {};
    const unsigned char sub = params[0] & static_cast<unsigned char>(~SuppressPositiveAnswer);
    switch (service.parameter) {
    case Parameter::SubFunction:
        return SubFunctionName(service.subFunctions, sub);
    case Parameter::Identifiers:
        // An answer's data follows its first identifier.
        return List(params, answer && size > 2 ? 2 : size, 2);
    case Parameter::Security:
        return std::string(sub % 2 ? "requestSeed " : "sendKey ") + Hex2(sub);
    case Parameter::Routine:
        return SubFunctionName(service.subFunctions, sub) +
               (size >= 3 ? " " + Hex2(params[1]) + Hex2(params[2]) : std::string());
    case Parameter::Block:
        return "block " + std::to_string(params[0]);
    case Parameter::Group:
        return size >= 3 ? Hex2(params[0]) + Hex2(params[1]) + Hex2(params[2]) : std::string();
    case Parameter::Pids:
        // An answer's numbers are each followed by their data.
        return std::string(service.label) + " " + List(params, answer ? 1 : size, 1);
    case Parameter::None:
        break;
    }
    return {};
}

std::string ServiceWithParameter(unsigned char service, const unsigned char* params,
                                 std::size_t size, bool answer, bool obd) {
    const Service* known = FindService(service, obd);
    if (!known)
        return UdsServiceName(service, obd);
    const std::string parameter = ParameterText(*known, params, size, answer);
    return parameter.empty() ? known->name : std::string(known->name) + " " + parameter;
}

} // namespace

std::string UdsServiceName(unsigned char service, bool obd) {
    if (const Service* known = FindService(service, obd))
        return known->name;
    return "service 0x" + Hex2(service);
}

std::string UdsResponseCodeText(unsigned char code) {
    const CodeName* known = Find(TableOf(ResponseCodes), code);
    return known ? std::string(known->name) + " (" + Hex2(code) + ")" : "code 0x" + Hex2(code);
}

bool IsObdAddress(std::uint32_t canId) {
    return canId == 0x7DF || (canId >= 0x7E0 && canId <= 0x7EF) || canId == 0x18DB33F1 ||
           (canId & 0xFFFFFF00) == 0x18DAF100 || (canId & 0xFFFF00FF) == 0x18DA00F1;
}

UdsMeaning UdsMeaningOf(const unsigned char* data, std::size_t size, bool answer) {
    if (size == 0)
        return {UdsKind::None, 0, 0, false};
    const unsigned char first = data[0];
    if (!answer) {
        const bool suppressed = size >= 2 && (data[1] & SuppressPositiveAnswer) &&
                                HasSubFunction(FindService(first, false));
        return {UdsKind::Request, first, 0, suppressed};
    }
    if (first == NegativeAnswer) {
        if (size < 3)
            return {UdsKind::None, 0, 0, false};
        return {data[2] == PendingCode ? UdsKind::Pending : UdsKind::Negative, data[1], data[2],
                false};
    }
    // Positive answers are their service plus 0x40; other bytes answer nothing known.
    if ((first & 0x40) == 0)
        return {UdsKind::None, first, 0, false};
    return {UdsKind::Positive, static_cast<unsigned char>(first - AnswerOffset), 0, false};
}

std::string UdsMessageName(const unsigned char* data, std::size_t size, bool answer, bool obd) {
    const UdsMeaning meaning = UdsMeaningOf(data, size, answer);
    switch (meaning.kind) {
    case UdsKind::None:
        if (size == 0)
            return {};
        if (answer && data[0] == NegativeAnswer)
            return "negative (too short)";
        return answer ? "answer 0x" + Hex2(data[0]) : std::string();
    case UdsKind::Request: {
        std::string name = ServiceWithParameter(data[0], data + 1, size - 1, false, obd);
        return meaning.noAnswerWanted ? name + " suppressPosRsp" : name;
    }
    case UdsKind::Positive:
        return ServiceWithParameter(meaning.service, data + 1, size - 1, true, obd) + " positive";
    case UdsKind::Pending:
        return UdsServiceName(meaning.service, obd) + " " + UdsResponseCodeText(meaning.code);
    case UdsKind::Negative:
        return UdsServiceName(meaning.service, obd) +
               " negative: " + UdsResponseCodeText(meaning.code);
    }
    return {};
}
