#include "RunProgram.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// A program that could not be started, with the system's reason.
std::runtime_error CannotStart(const std::string& commandLine, DWORD error) {
    return std::runtime_error("cannot start " + commandLine + " (error " + std::to_string(error) +
                              ")");
}

} // namespace

bool HostRunsHere(const std::string& host) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + host + "\"";
    if (!CreateProcessA(host.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process))
        return false;
    const bool ended = WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended && code == 2; // the host's answer to no arguments
}

std::string RunProgram(const std::string& commandLine, unsigned long& exitCode) {
    char dir[MAX_PATH];
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "out", 0, path);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + std::string(path));

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process = {};
    std::string mutableLine = commandLine;
    const BOOL started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    CloseHandle(out);
    if (!started)
        throw CannotStart(commandLine, error);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    file.close();
    DeleteFileA(path);
    return text.str();
}

RunningProgram::RunningProgram(const std::string& commandLine) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string mutableLine = commandLine;
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw CannotStart(commandLine, GetLastError());
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    processId_ = process.dwProcessId;
}

RunningProgram::~RunningProgram() {
    Kill();
    CloseHandle(process_);
}

bool RunningProgram::Running() const {
    return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void RunningProgram::Kill() {
    if (Running())
        TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
}
