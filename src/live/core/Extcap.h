#pragma once

#include <string>
#include <vector>

// Wireshark's side of a live capture: the questions an extcap program is
// asked on its command line, and the answers it prints.

// The one interface, as Wireshark lists it.
constexpr const char* LiveInterfaceName = "buspeek_probe";

struct ExtcapRequest {
    enum class Action { Interfaces, Dlts, Config, Capture, Unknown };
    Action action = Action::Unknown;
    std::string interface;     // --extcap-interface
    std::string fifo;          // --fifo: where the capture goes
    std::string processFilter; // --process: part of the program's name
};

// Arguments as "--name value" or "--name=value"; arguments not known here
// (Wireshark's debugging options, a capture filter) are passed over.
ExtcapRequest ParseExtcapArguments(const std::vector<std::string>& args);

// The answers to --extcap-interfaces, --extcap-dlts and --extcap-config.
std::string ExtcapInterfaces(const std::string& version);
std::string ExtcapDlts();
std::string ExtcapConfig();

// The process a trace was written in, from the trace's name
// (<yyyyMMdd-HHmmss>-<program>-<pid>): "<program> <pid>", or the name
// itself when it is not one of ours.
struct TraceProcess {
    std::string program;
    std::string label;
};
TraceProcess TraceProcessOf(const std::string& baseName);

// Whether the program's name contains the filter, ignoring case; an empty
// filter takes every program.
bool ProgramMatches(const std::string& program, const std::string& filter);
