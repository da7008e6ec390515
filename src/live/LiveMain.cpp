// PXM61907Live.exe, in Wireshark's extcap folder: the interface
// "BUSPEEK_PROBE live", which shows the J2534 sessions traced on this
// computer as they happen, read from their traces as they are written.
#include "live/LiveCapture.h"
#include "live/core/Extcap.h"
#include "platform/WidePath.h"

#include "ProductVersion.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

int Answer(const ExtcapRequest& request) {
    const bool ours = request.interface == LiveInterfaceName;
    std::string text;
    switch (request.action) {
    case ExtcapRequest::Action::Interfaces:
        text = ExtcapInterfaces(PXM_VERSION_TEXT);
        break;
    case ExtcapRequest::Action::Dlts:
        text = ours ? ExtcapDlts() : std::string();
        break;
    case ExtcapRequest::Action::Config:
        text = ours ? ExtcapConfig() : std::string();
        break;
    case ExtcapRequest::Action::Capture:
        return ours && !request.fifo.empty() ? RunLiveCapture(request) : 1;
    case ExtcapRequest::Action::Unknown:
        std::fputs("PXM61907Live: Wireshark's extcap program for the interface "
                   "\"BUSPEEK_PROBE live\"; Wireshark runs it.\n",
                   stderr);
        return 1;
    }
    // Wireshark reads the answers line by line, on every system alike.
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i)
            args.push_back(Utf8(argv[i]));
        return Answer(ParseExtcapArguments(args));
    } catch (...) {
        return 1;
    }
}
