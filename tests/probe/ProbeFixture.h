/*
 * Sets up the device list in the registry so that the entry under OwnKey names a loopback library
 * in TraceAdapter and the DLL under test in FunctionLibrary. SetUp runs the base set-up first,
 * then installs the loopback entry and chooses it, so a test starts from a working arrangement and
 * changes only what it needs. Sessions then run either in a separate client program, through
 * RunClient, or in the test's own process, on a function table whose error text LastError reads.
 */
#pragma once

#include "DeviceLibrary.h"
#include "platform/Module.h"
#include "support/DeviceRegistryTest.h"
#include "support/J2534Client.h"
#include "support/TestFiles.h"

#include <windows.h>

#include <string>

// A clean device list holding the loopback adapter, and BUSPEEK_PROBE's own
// entry tracing it, as the configurator's Write leaves it.
class ProbeTest : public DeviceRegistryTest {
public:
    const std::string LoopbackName = "ORVELD Test - LOOPBACK";

protected:
    void SetUp() override {
        DeviceRegistryTest::SetUp();
        InstallAdapter(LoopbackName, TestsDir() + "J2534Loopback.dll");
        ChooseAdapter(testreg::Sz(LoopbackName));
    }

public:
    using DeviceRegistryTest::InstallDevices;

    static std::string TestsDir() { return ExecutableDirectory(); }
    static std::string ProbePath() { return FullPath(TestsDir() + "..\\bin\\PXM61907.dll"); }
    static std::string ClientPath() { return TestsDir() + "j2534_client.exe"; }

    void InstallAdapter(const std::string& name, const std::string& library) const {
        InstallDevices({name});
        testreg::SetValue(ListKey + "\\" + name, "FunctionLibrary", testreg::Sz(library));
    }
    void InstallAndChoose(const std::string& name, const std::string& library) const {
        InstallAdapter(name, library);
        ChooseAdapter(testreg::Sz(name));
    }
    void ChooseAdapter(const testreg::Value& traceAdapter) const {
        testreg::CreateKey(OwnKey);
        testreg::SetValue(OwnKey, "TraceAdapter", traceAdapter);
        testreg::SetValue(OwnKey, "FunctionLibrary", testreg::Sz(ProbePath()));
    }

    static std::string RunClient(const std::string& arguments, unsigned long expectedExit = 0) {
        return RunJ2534Client(arguments, expectedExit);
    }
    static std::string DeviceArgument() { return DeviceArguments(OwnKeyName); }
    static std::string LoopbackArgument() {
        return LibraryArguments(TestsDir() + "J2534Loopback.dll");
    }

    // The text PassThruGetLastError gives now.
    static std::string LastError(const J2534Functions& api) {
        // The buffer starts with a marker, so a call that writes nothing yields "(unchanged)" and
        // can't be mistaken for one that gives an empty text.
        char text[PassThruTextSize] = "(unchanged)";
        api.PassThruGetLastError(text);
        return text;
    }
};
