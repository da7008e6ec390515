/*
 * Holds one row per pass-thru function saying how its call is written in the log, and finds a row
 * by function number or a number by name. The rows are constant and their position is the key: a
 * function's enumerator value is its index. A row with fewer arguments or pointers than the arrays
 * hold leaves the rest zeroed, so a null name marks an unused slot.
 */
#include "j2534/CallShapes.h"

namespace {

// The fourteen functions, in the order of J2534Function.
const CallShape Shapes[] = {
    {"PassThruOpen",
     {{"pName", Shown::Pointer, false}, {"DeviceID", Shown::Number, true}},
     {{"pDeviceID", MaxArgs}}},
    {"PassThruClose", {{"DeviceID", Shown::Number, false}}},
    {"PassThruConnect",
     {{"DeviceID", Shown::Number, false},
      {"ProtocolID", Shown::Protocol, false},
      {"Flags", Shown::ConnectFlags, false},
      {"BaudRate", Shown::Number, false},
      {"ChannelID", Shown::Number, true}},
     {{"pChannelID", MaxArgs}}},
    {"PassThruDisconnect", {{"ChannelID", Shown::Number, false}}},
    {"PassThruReadMsgs",
     {{"ChannelID", Shown::Number, false},
      {"NumMsgs", Shown::Number, false},
      {"Timeout", Shown::Number, false},
      {"NumMsgsRead", Shown::Number, true}},
     {{"pMsg", 1}}},
    {"PassThruWriteMsgs",
     {{"ChannelID", Shown::Number, false},
      {"NumMsgs", Shown::Number, false},
      {"Timeout", Shown::Number, false},
      {"NumMsgsSent", Shown::Number, true}},
     {{"pMsg", 1}}},
    {"PassThruStartPeriodicMsg",
     {{"ChannelID", Shown::Number, false},
      {"TimeInterval", Shown::Number, false},
      {"MsgID", Shown::Number, true}},
     {{"pMsg", 1}, {"pMsgID", 1}}},
    {"PassThruStopPeriodicMsg",
     {{"ChannelID", Shown::Number, false}, {"MsgID", Shown::Number, false}}},
    {"PassThruStartMsgFilter",
     {{"ChannelID", Shown::Number, false},
      {"FilterType", Shown::FilterType, false},
      {"FilterID", Shown::Number, true}},
     {{"pMaskMsg", MaxArgs},
      {"pPatternMsg", MaxArgs},
      {"pFlowControlMsg", MaxArgs},
      {"pFilterID", MaxArgs}}},
    {"PassThruStopMsgFilter",
     {{"ChannelID", Shown::Number, false}, {"FilterID", Shown::Number, false}}},
    {"PassThruSetProgrammingVoltage",
     {{"DeviceID", Shown::Number, false},
      {"PinNumber", Shown::Number, false},
      {"Voltage", Shown::Voltage, false}}},
    {"PassThruReadVersion",
     {{"DeviceID", Shown::Number, false}},
     {{"pFirmwareVersion", MaxArgs}, {"pDllVersion", MaxArgs}, {"pApiVersion", MaxArgs}}},
    {"PassThruGetLastError", {}, {{"pErrorDescription", MaxArgs}}},
    {"PassThruIoctl",
     {{"ChannelID", Shown::Number, false},
      {"IoctlID", Shown::Ioctl, false},
      {"Value", Shown::Volts, true}},
     {{"pInput", MaxArgs}, {"pOutput", MaxArgs}}},
};
// Checks the number of rows only: a function added to J2534_FUNCTIONS without a row here stops the
// build, but two swapped rows would compile and show one call with the other's arguments.
static_assert(sizeof Shapes / sizeof Shapes[0] == static_cast<std::size_t>(J2534Function::Count),
              "one entry per function");

} // namespace

const CallShape& ShapeOf(J2534Function function) {
    // The remainder keeps the index inside the table for any value: Count, which is 14, gives 14 %
    // 14 = 0, the row of PassThruOpen.
    return Shapes[static_cast<std::size_t>(function) % (sizeof Shapes / sizeof *Shapes)];
}

// Compares whole names, case included. The row's index is the enumerator, so "PassThruClose" in
// row 1 gives J2534Function::PassThruClose.
J2534Function FunctionNamed(std::string_view name) {
    for (std::size_t f = 0; f < sizeof Shapes / sizeof *Shapes; ++f)
        if (name == Shapes[f].name)
            return static_cast<J2534Function>(f);
    return J2534Function::Count;
}
