#include "J2534Client.h"

#include "RunProgram.h"

#include <windows.h>

#include <gtest/gtest.h>

std::string J2534ClientCommand(const std::string& arguments) {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string client = path;
    client = client.substr(0, client.find_last_of('\\') + 1) + "j2534_client.exe";
    return "\"" + client + "\" " + arguments;
}

std::string RunJ2534Client(const std::string& arguments, unsigned long expectedExit) {
    unsigned long exitCode = 1;
    const std::string output = RunProgram(J2534ClientCommand(arguments), exitCode);
    EXPECT_EQ(exitCode, expectedExit) << output;
    return output;
}

std::string DeviceArguments(const std::string& device) {
    return "--device \"" + device + "\"";
}

std::string LibraryArguments(const std::string& path) {
    return "--library \"" + path + "\"";
}
