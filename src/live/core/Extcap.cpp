#include "live/core/Extcap.h"

#include "probe/render/core/TraceName.h"

#include <algorithm>
#include <cctype>

namespace {

struct Flag {
    const char* name;
    ExtcapRequest::Action action;
};
constexpr Flag Actions[] = {{"--extcap-interfaces", ExtcapRequest::Action::Interfaces},
                            {"--extcap-dlts", ExtcapRequest::Action::Dlts},
                            {"--extcap-config", ExtcapRequest::Action::Config},
                            {"--capture", ExtcapRequest::Action::Capture}};

struct Valued {
    const char* name;
    std::string ExtcapRequest::*field;
};
const Valued Values[] = {{"--extcap-interface", &ExtcapRequest::interface},
                         {"--fifo", &ExtcapRequest::fifo},
                         {"--process", &ExtcapRequest::processFilter}};

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

ExtcapRequest ParseExtcapArguments(const std::vector<std::string>& args) {
    ExtcapRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        for (const Flag& flag : Actions)
            if (arg == flag.name && request.action == ExtcapRequest::Action::Unknown)
                request.action = flag.action;
        for (const Valued& valued : Values) {
            if (name != valued.name)
                continue;
            if (equals != std::string::npos)
                request.*valued.field = arg.substr(equals + 1);
            else if (i + 1 < args.size())
                request.*valued.field = args[++i];
        }
    }
    return request;
}

std::string ExtcapInterfaces(const std::string& version) {
    return "extcap {version=" + version +
           "}{display=BUSPEEK_PROBE: the J2534 sessions traced on this computer}\n"
           "interface {value=" +
           LiveInterfaceName + "}{display=BUSPEEK_PROBE live}\n";
}

std::string ExtcapDlts() {
    return "dlt {number=252}{name=WIRESHARK_UPPER_PDU}"
           "{display=J2534 messages: UDS as exported PDUs, CAN frames as SocketCAN}\n";
}

std::string ExtcapConfig() {
    return "arg {number=0}{call=--process}{display=Programs}{type=string}"
           "{tooltip=Only the programs whose name contains this text, for example "
           "the diagnostic application's; empty for every program}\n";
}

TraceProcess TraceProcessOf(const std::string& baseName) {
    std::string program, processId;
    if (!SplitTraceName(baseName, program, processId))
        return {baseName, baseName};
    return {program, program + " " + processId};
}

bool ProgramMatches(const std::string& program, const std::string& filter) {
    return std::search(program.begin(), program.end(), filter.begin(), filter.end(),
                       [](char a, char b) { return Lower(a) == Lower(b); }) != program.end() ||
           filter.empty();
}
