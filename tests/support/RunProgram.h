#pragma once

#include <string>

// Runs a command line to its end and returns what it printed on stdout and
// stderr; exitCode receives its exit code.
std::string RunProgram(const std::string& commandLine, unsigned long& exitCode);

// Whether BUSPEEK_PROBE's host program at that path starts and ends here: a
// 32-bit one doesn't on a machine that runs no 32-bit code.
bool HostRunsHere(const std::string& host);

// A program started and left to run; killed, if still running, when dropped.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& commandLine);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Running() const;
    unsigned long ProcessId() const { return processId_; }
    // Ends it as the task manager does, and waits until it has ended.
    void Kill();

private:
    void* process_ = nullptr;
    unsigned long processId_ = 0;
};
