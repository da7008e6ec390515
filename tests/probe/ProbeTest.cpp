// BUSPEEK_PROBE as an application meets it: loaded by path or through the
// device list, tracing the loopback adapter.

#include "ProbeFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The loopback adapter built for the other width, in the other tree, and
// how starting the host for it fails in a build's folder: the 32-bit host
// is missing beside the 64-bit library's folder, the 32-bit library's x64
// folder is missing altogether.
#if defined(__x86_64__)
const std::string OtherWidthLoopback = "..\\..\\win32\\tests\\J2534Loopback.dll";
const std::string OtherHostMissing = "(error 2)";
#else
const std::string OtherWidthLoopback = "..\\..\\win64\\tests\\J2534Loopback.dll";
const std::string OtherHostMissing = "(error 3)";
#endif

// The same client session runs twice, once loading the loopback library by path and once through
// the device entry, and the whole outputs are compared, so a difference in a result, an id, data
// or an error text fails the test. Two sessions that failed alike would be equal too, so the
// checks below look for known lines in the direct output; equality extends them to the traced one.
TEST_F(ProbeTest, SessionThroughTheDeviceIsTheSessionWithTheAdapter) {
    const std::string direct = RunClient(LoopbackArgument());
    const std::string traced = RunClient(DeviceArgument());
    EXPECT_EQ(traced, direct);
    // The session reached the adapter: its device, its ECU, its error texts.
    EXPECT_NE(direct.find("Open(NULL, &id) -> 0x00 DeviceID=0x1"), std::string::npos) << direct;
    EXPECT_NE(direct.find("data=00 00 07 E8 62 F1 90 57 56 57"), std::string::npos) << direct;
    EXPECT_NE(direct.find("last error 0: Invalid channel ID 999"), std::string::npos) << direct;
}

TEST_F(ProbeTest, PinSwitchedSessionThroughTheDeviceIsTheSessionWithTheAdapter) {
    // The switch goes to both runs, so the library loaded stays the only difference between them.
    const std::string direct = RunClient(LoopbackArgument() + " --pin-switched");
    const std::string traced = RunClient(DeviceArgument() + " --pin-switched");
    EXPECT_EQ(traced, direct);
    // The adapter refused the channel without pins and served it with them.
    EXPECT_NE(direct.find("StartMsgFilter before pins -> 0x13"), std::string::npos) << direct;
    EXPECT_NE(direct.find("SET_CONFIG J1962_PINS 6/7 -> 0x13"), std::string::npos) << direct;
    EXPECT_NE(direct.find("J1962_PINS=0x30B"), std::string::npos) << direct;
    EXPECT_NE(direct.find("protocol=32773 rx=0x0"), std::string::npos) << direct;
    EXPECT_NE(direct.find("data=00 00 07 E8 62 F1 90 57 56 57"), std::string::npos) << direct;
    EXPECT_NE(direct.find("protocol=32772 rx=0x1"), std::string::npos) << direct;
}

// A 64-bit application's adapter whose vendor registered its 64-bit library
// in the 64-bit view: the 64-bit library finds it there, as the configurator
// knows it by name in the 32-bit view, and loads it in the process.
TEST_F(ProbeTest, AnAdaptersOwn64BitEntryIsTakenFirstByThe64BitLibrary) {
    // A pointer of 4 bytes means a 32-bit build. The skip comes before the first write of this
    // test, so it leaves no key in the 64-bit view.
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "the 32-bit library reads the 32-bit view only";
    const std::string name = "ORVELD Test - 64-BIT ONLY";
    const std::string key = ListKey + "\\" + name;
    HKEY created = nullptr;
    // KEY_WOW64_64KEY puts the key in the 64-bit view whatever the default of the process. The
    // test stops here on failure, as created would still be null for the calls below.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    const std::string library = TestsDir() + "J2534Loopback.dll";
    // The size of REG_SZ data counts the terminating null, hence the + 1: a path of 20 characters
    // is stored as 21 bytes.
    RegSetValueExA(created, "FunctionLibrary", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(library.c_str()),
                   static_cast<DWORD>(library.size() + 1));
    RegCloseKey(created);
    // Known by name in the 32-bit view too, with a library that isn't there.
    InstallAdapter(name, "C:\\nowhere\\vci32.dll");
    ChooseAdapter(testreg::Sz(name));
    const std::string traced = RunClient(DeviceArgument());
    // The key was made here by a direct call, so it is removed here, in the same view, once the
    // traced run has used it. The comparison run loads the loopback library by path and doesn't
    // need it.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    EXPECT_EQ(traced, RunClient(LoopbackArgument()));
}

// One way for PassThruOpen to fail. arrange changes the registry that SetUp left working, code is
// the result expected, and each of textParts must occur somewhere in the error text, so the rest
// of the wording may change without breaking the case.
struct OpenFailure {
    const char* name;
    std::function<void(ProbeTest&)> arrange;
    long code;
    std::vector<std::string> textParts;
};

// The parameter comes through WithParamInterface because ProbeTest already brings the
// testing::Test base; TestWithParam would bring a second one.
class ProbeOpenFailure : public ProbeTest, public ::testing::WithParamInterface<OpenFailure> {};

// Named in the test output instead of shown as bytes.
void PrintTo(const OpenFailure& value, std::ostream* out) {
    *out << value.name;
}

const OpenFailure openFailures[] = {
    {"NoOwnEntry",
     [](ProbeTest&) { testreg::DeleteTree(OwnKeyPath); },
     ERR_DEVICE_NOT_CONNECTED,
     {"no adapter chosen", "configurator"}},
    {"NoTraceAdapter",
     [](ProbeTest&) { testreg::DeleteTree(OwnKeyPath), testreg::CreateKey(OwnKeyPath); },
     ERR_DEVICE_NOT_CONNECTED,
     {"no adapter chosen"}},
    {"EmptyTraceAdapter",
     [](ProbeTest&) { testreg::SetValue(OwnKeyPath, "TraceAdapter", testreg::Sz("")); },
     ERR_DEVICE_NOT_CONNECTED,
     {"no adapter chosen"}},
    {"TraceAdapterNotText",
     [](ProbeTest&) { testreg::SetValue(OwnKeyPath, "TraceAdapter", testreg::Dword(7)); },
     ERR_DEVICE_NOT_CONNECTED,
     {"no adapter chosen"}},
    {"AdapterUninstalled",
     [](ProbeTest&) { testreg::SetValue(OwnKeyPath, "TraceAdapter", testreg::Sz("ACME - GONE")); },
     ERR_DEVICE_NOT_CONNECTED,
     {"BUSPEEK_PROBE: adapter 'ACME - GONE' is not installed"}},
    {"LongAdapterNameUninstalled",
     [](ProbeTest&) {
         testreg::SetValue(OwnKeyPath, "TraceAdapter",
                           testreg::Sz("ACME - " + std::string(200, 'V') + " - GONE"));
     },
     ERR_DEVICE_NOT_CONNECTED,
     {"BUSPEEK_PROBE: adapter 'ACME - VVV", "...", "VVV - GONE' is not installed"}},
    {"NoFunctionLibrary",
     [](ProbeTest& t) {
         // InstallDevices alone leaves the entry without the FunctionLibrary value that
         // InstallAdapter would add.
         t.InstallDevices({"ACME - BARE"});
         t.ChooseAdapter(testreg::Sz("ACME - BARE"));
     },
     ERR_DEVICE_NOT_CONNECTED,
     {"'ACME - BARE' has no FunctionLibrary"}},
    {"RelativeLibraryPath",
     [](ProbeTest& t) { t.InstallAndChoose("ACME - REL", "J2534Loopback.dll"); },
     ERR_DEVICE_NOT_CONNECTED,
     {"'ACME - REL'", "not a full path"}},
    {"LibraryFileMissing",
     [](ProbeTest& t) {
         // The path is full, so it passes the check that stops the case above, and the load itself
         // fails. The text carries the Windows error, 126 for a module not found.
         t.InstallAndChoose("ACME - MISSING", ProbeTest::TestsDir() + "NoSuchAdapter.dll");
     },
     ERR_DEVICE_NOT_CONNECTED,
     {"BUSPEEK_PROBE: cannot load NoSuchAdapter.dll (126): "}},
    {"LibraryOfTheOtherBitness",
     [](ProbeTest& t) {
         t.InstallAndChoose("ACME - OTHER", FullPath(ProbeTest::TestsDir() + OtherWidthLoopback));
     },
     // It runs in the host of its width, which this build's folder lacks.
     ERR_DEVICE_NOT_CONNECTED,
     {"BUSPEEK_PROBE: cannot start PXM61907Host.exe", OtherHostMissing}},
    {"LibraryInitialisationFails",
     [](ProbeTest& t) {
         // Here the file exists, but its initialisation fails, which Windows reports as 1114 and
         // not as 126.
         t.InstallAndChoose("ACME - INIT", ProbeTest::TestsDir() + "FailingInit.dll");
     },
     ERR_DEVICE_NOT_CONNECTED,
     {"BUSPEEK_PROBE: cannot load FailingInit.dll (1114): "}},
    {"TraceAdapterIsOurselves",
     [](ProbeTest&) { testreg::SetValue(OwnKeyPath, "TraceAdapter", testreg::Sz(OwnKeyName)); },
     ERR_FAILED,
     {"cannot trace itself"}},
    {"TraceAdapterIsOurselvesInOtherCase",
     [](ProbeTest&) {
         // Registry key names ignore case, so this spelling leads to the same entry as OwnKeyName.
         // A comparison that minds case would miss it.
         testreg::SetValue(OwnKeyPath, "TraceAdapter",
                           testreg::Sz("orveld software - BUSPEEK_probe"));
     },
     ERR_FAILED,
     {"cannot trace itself"}},
    {"AdapterLibraryIsThisLibrary",
     [](ProbeTest& t) { t.InstallAndChoose("ACME - LOOP", ProbeTest::ProbePath()); },
     ERR_FAILED,
     {"'ACME - LOOP' is BUSPEEK_PROBE itself"}},
    {"NotAJ2534Library",
     [](ProbeTest& t) {
         // This library loads, unlike those above, and is refused only when PassThruOpen is looked
         // up in it, hence the other code.
         t.InstallAndChoose("ACME - NOTJ2534", ProbeTest::TestsDir() + "NotJ2534.dll");
     },
     ERR_FAILED,
     {"'ACME - NOTJ2534' has no PassThruOpen"}},
};

TEST_P(ProbeOpenFailure, OpenFailsWithItsOwnCodeAndText) {
    GetParam().arrange(*this);
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    ASSERT_TRUE(probe);
    unsigned long device = 0xDEADBEEF;
    EXPECT_EQ(probe.Functions().PassThruOpen(nullptr, &device), GetParam().code);
    EXPECT_EQ(device, 0xDEADBEEFu);
    const std::string text = LastError(probe.Functions());
    EXPECT_LT(text.size(), PassThruTextSize);
    EXPECT_EQ(text.rfind("BUSPEEK_PROBE: ", 0), 0u) << text;
    for (const std::string& part : GetParam().textParts)
        EXPECT_NE(text.find(part), std::string::npos) << text;
    // Nothing was loaded: the next call is refused as before any open.
    unsigned long channel = 0;
    EXPECT_EQ(probe.Functions().PassThruConnect(device, CAN, 0, 500000, &channel),
              ERR_INVALID_DEVICE_ID);
}

// The generator ends each test's name with the case's, as in
// Cases/ProbeOpenFailure.OpenFailsWithItsOwnCodeAndText/NoOwnEntry. GoogleTest needs these names
// unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeOpenFailure, ::testing::ValuesIn(openFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Installers may register the library as a REG_EXPAND_SZ path.
TEST_F(ProbeTest, AFunctionLibraryWithVariablesIsExpanded) {
    // The library is loaded into this process, so a variable set here is the one it expands.
    // TestsDir ends in a separator, which is why the path below has none after the closing percent
    // sign.
    SetEnvironmentVariableA("BUSPEEK_TEST_DIR", TestsDir().c_str());
    const std::string path = "%BUSPEEK_TEST_DIR%J2534Loopback.dll";
    // InstallAdapter can write only REG_SZ, so its empty value is a placeholder that the next line
    // replaces with the expandable type. That value is built by hand from type and data, so the
    // terminating null is added by hand too.
    InstallAdapter("ACME - EXPANDED", "");
    testreg::SetValue(ListKey + "\\ACME - EXPANDED", "FunctionLibrary",
                      {REG_EXPAND_SZ, path + std::string(1, '\0')});
    ChooseAdapter(testreg::Sz("ACME - EXPANDED"));
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    unsigned long device = 0;
    EXPECT_EQ(probe.Functions().PassThruOpen(nullptr, &device), STATUS_NOERROR)
        << LastError(probe.Functions());
    probe.Functions().PassThruClose(device);
    // Passing null removes the variable, so later tests in this process don't see it.
    SetEnvironmentVariableA("BUSPEEK_TEST_DIR", nullptr);
}

// One call made before any open, with its arguments bound in call. The code expected follows the
// kind of id the function takes: ERR_INVALID_DEVICE_ID for a device, ERR_INVALID_CHANNEL_ID for a
// channel.
struct EarlyCall {
    const char* name;
    std::function<long(const J2534Functions&)> call;
    long code;
};

// Named in the test output instead of shown as bytes.
void PrintTo(const EarlyCall& value, std::ostream* out) {
    *out << value.name;
}

// Device calls use id 1, the id a first successful open gives, so a refusal can't be put down to
// an odd number. Channel calls use 11.
const EarlyCall earlyCalls[] = {
    {"Close", [](const J2534Functions& f) { return f.PassThruClose(1); }, ERR_INVALID_DEVICE_ID},
    {"Connect",
     [](const J2534Functions& f) {
         // Left unset, as the test checks only the result and the error text and never reads the
         // id.
         unsigned long id;
         return f.PassThruConnect(1, CAN, 0, 500000, &id);
     },
     ERR_INVALID_DEVICE_ID},
    {"Disconnect", [](const J2534Functions& f) { return f.PassThruDisconnect(11); },
     ERR_INVALID_CHANNEL_ID},
    {"ReadMsgs",
     [](const J2534Functions& f) {
         // The message is output here and may stay unset; where a call takes messages as input,
         // the cases below zero them.
         PASSTHRU_MSG msg;
         unsigned long count = 1;
         return f.PassThruReadMsgs(11, &msg, &count, 0);
     },
     ERR_INVALID_CHANNEL_ID},
    {"WriteMsgs",
     [](const J2534Functions& f) {
         PASSTHRU_MSG msg = {};
         unsigned long count = 1;
         return f.PassThruWriteMsgs(11, &msg, &count, 0);
     },
     ERR_INVALID_CHANNEL_ID},
    {"StartPeriodicMsg",
     [](const J2534Functions& f) {
         PASSTHRU_MSG msg = {};
         unsigned long id;
         return f.PassThruStartPeriodicMsg(11, &msg, &id, 100);
     },
     ERR_INVALID_CHANNEL_ID},
    {"StopPeriodicMsg", [](const J2534Functions& f) { return f.PassThruStopPeriodicMsg(11, 1); },
     ERR_INVALID_CHANNEL_ID},
    {"StartMsgFilter",
     [](const J2534Functions& f) {
         PASSTHRU_MSG msg = {};
         unsigned long id;
         // A pass filter takes a mask and a pattern only, so the flow control message is null.
         return f.PassThruStartMsgFilter(11, PASS_FILTER, &msg, &msg, nullptr, &id);
     },
     ERR_INVALID_CHANNEL_ID},
    {"StopMsgFilter", [](const J2534Functions& f) { return f.PassThruStopMsgFilter(11, 1); },
     ERR_INVALID_CHANNEL_ID},
    {"SetProgrammingVoltage",
     [](const J2534Functions& f) { return f.PassThruSetProgrammingVoltage(1, 12, 14000); },
     ERR_INVALID_DEVICE_ID},
    {"ReadVersion",
     [](const J2534Functions& f) {
         char a[80], b[80], c[80];
         return f.PassThruReadVersion(1, a, b, c);
     },
     ERR_INVALID_DEVICE_ID},
    {"IoctlOnAChannel",
     [](const J2534Functions& f) { return f.PassThruIoctl(11, CLEAR_RX_BUFFER, nullptr, nullptr); },
     ERR_INVALID_CHANNEL_ID},
    {"IoctlReadVbattOnTheDevice",
     [](const J2534Functions& f) {
         // PassThruIoctl takes a device or a channel id in the same argument, and the ioctl
         // decides which. READ_VBATT makes 1 a device id, while CLEAR_RX_BUFFER above makes 11 a
         // channel id, so the two cases expect different codes.
         unsigned long mv;
         return f.PassThruIoctl(1, READ_VBATT, nullptr, &mv);
     },
     ERR_INVALID_DEVICE_ID},
};

class ProbeBeforeOpen : public ProbeTest, public ::testing::WithParamInterface<EarlyCall> {};

// The registry holds the working set-up from SetUp, so the refusal comes from the missing open and
// not from a missing adapter.
TEST_P(ProbeBeforeOpen, CallIsRefusedWithTheIdItNames) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    ASSERT_TRUE(probe);
    EXPECT_EQ(GetParam().call(probe.Functions()), GetParam().code);
    EXPECT_NE(LastError(probe.Functions()).find("call PassThruOpen first"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Functions, ProbeBeforeOpen, ::testing::ValuesIn(earlyCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty result also proves that the call wrote to the buffer, since LastError would otherwise
// return its marker.
TEST_F(ProbeTest, GetLastErrorBeforeAnyCallIsEmpty) {
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    EXPECT_EQ(LastError(probe.Functions()), "");
    EXPECT_EQ(probe.Functions().PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);
}

TEST_F(ProbeTest, AdapterWithoutSomeFunctionsStillWorksAndNamesWhatItLacks) {
    InstallAdapter("ACME - PARTIAL", TestsDir() + "J2534Partial.dll");
    ChooseAdapter(testreg::Sz("ACME - PARTIAL"));
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    unsigned long millivolts = 0;
    EXPECT_EQ(api.PassThruIoctl(device, READ_VBATT, nullptr, &millivolts), ERR_NOT_SUPPORTED);
    EXPECT_EQ(LastError(api),
              "BUSPEEK_PROBE: PassThruIoctl not provided by adapter 'ACME - PARTIAL'");
    EXPECT_EQ(api.PassThruSetProgrammingVoltage(device, 12, 14000), ERR_NOT_SUPPORTED);
    // The function's name stays whole; the adapter's gives way.
    EXPECT_EQ(LastError(api),
              "BUSPEEK_PROBE: PassThruSetProgrammingVoltage not provided by adapter 'ACM...AL'");
    // The adapter's own failure gives the adapter's own text again.
    EXPECT_EQ(api.PassThruDisconnect(77), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(LastError(api), "Invalid channel ID 77");
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
}

TEST_F(ProbeTest, OpensWhenTheEntriesGrantOnlyReading) {
    // KR is the key-read right in Windows security descriptor strings. Both entries are restricted
    // because an open reads both, TraceAdapter from the own one and FunctionLibrary from the
    // adapter's; asking for write access to either would fail.
    testreg::RestrictKey(ListKey + "\\" + LoopbackName, "KR");
    testreg::RestrictKey(OwnKey, "KR");
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    unsigned long device = 0;
    EXPECT_EQ(probe.Functions().PassThruOpen(nullptr, &device), STATUS_NOERROR)
        << LastError(probe.Functions());
    EXPECT_EQ(probe.Functions().PassThruClose(device), STATUS_NOERROR);
}

// Both opens go through the same loaded library, so it must read the registry again and not keep
// the first failure.
TEST_F(ProbeTest, AFailedOpenIsRetriedOnceTheAdapterIsChosen) {
    testreg::SetValue(OwnKey, "TraceAdapter", testreg::Sz(""));
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    unsigned long device = 0;
    ASSERT_EQ(probe.Functions().PassThruOpen(nullptr, &device), ERR_DEVICE_NOT_CONNECTED);
    testreg::SetValue(OwnKey, "TraceAdapter", testreg::Sz(LoopbackName));
    EXPECT_EQ(probe.Functions().PassThruOpen(nullptr, &device), STATUS_NOERROR);
    // The failed attempt used up no id: the first open that succeeds still gives 1.
    EXPECT_EQ(device, 1u);
}

} // namespace
