#include "replay/core/TraceLines.h"

#include "j2534/CallShapes.h"
#include "j2534/J2534Names.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view MessageIndent = "                           ";
constexpr std::string_view ContinuationIndent = "                                ";

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool Decimal(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

int HexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool HexValue(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// "12.345678" as microseconds; at most 9 digits before the point.
bool Microseconds(std::string_view text, std::int64_t& us) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos || point == 0 || point > 9 || text.size() != point + 7)
        return false;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == point)
            continue;
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    us = value;
    return true;
}

// "14.000 V" as millivolts.
bool Millivolts(std::string_view text, std::uint32_t& mv) {
    if (text.size() < 7 || text.substr(text.size() - 2) != " V")
        return false;
    text.remove_suffix(2);
    const std::size_t point = text.find('.');
    std::uint32_t whole = 0, part = 0;
    if (point == std::string_view::npos || text.size() != point + 4 ||
        !Decimal(text.substr(0, point), whole) || !Decimal(text.substr(point + 1), part) ||
        whole > 4000000)
        return false;
    mv = whole * 1000 + part;
    return true;
}

// Hex pairs separated by single spaces, appended to bytes.
bool HexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    while (!text.empty()) {
        if (text.size() < 2)
            return false;
        const int high = HexDigit(text[0]), low = HexDigit(text[1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        text.remove_prefix(2);
        if (!text.empty()) {
            if (text[0] != ' ' || text.size() == 1)
                return false;
            text.remove_prefix(1);
        }
    }
    return true;
}

// The next token up to a space, taken off text.
std::string_view Token(std::string_view& text) {
    const std::size_t space = text.find(' ');
    const std::string_view token = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    return token;
}

// "DATA_RATE=500000 J1962_PINS=pins 6/14 ..." as parameter and value pairs.
bool ConfigPairs(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
    while (!text.empty()) {
        const std::string_view pair = Token(text);
        const std::size_t equals = pair.find('=');
        unsigned long parameter = 0;
        std::uint32_t value = 0;
        if (equals == std::string_view::npos ||
            !NumberOfName(NameSet::ConfigParameter, pair.substr(0, equals), parameter))
            return false;
        std::string_view shown = pair.substr(equals + 1);
        if (shown == "pins") {
            const std::string_view pins = Token(text);
            const std::size_t slash = pins.find('/');
            std::uint32_t first = 0, second = 0;
            if (slash == std::string_view::npos || !Decimal(pins.substr(0, slash), first) ||
                !Decimal(pins.substr(slash + 1), second) || first > 255 || second > 255)
                return false;
            value = first << 8 | second;
        } else if (StartsWith(shown, "0x")) {
            if (!HexValue(shown.substr(2), value))
                return false;
        } else if (!Decimal(shown, value)) {
            return false;
        }
        out.emplace_back(static_cast<std::uint32_t>(parameter), value);
        if (out.size() > 1024)
            return false;
    }
    return true;
}

// Where a pointer stands among the call's: its arguments shown as
// pointers, then the pointers shown only when NULL; -1 for none.
int PointerIndex(const CallShape& shape, std::string_view name) {
    int k = 0;
    for (int i = 0; i < MaxArgs && shape.args[i].name; ++i)
        if (shape.args[i].shown == Shown::Pointer) {
            if (name == shape.args[i].name)
                return k < MaxPointers ? k : -1;
            ++k;
        }
    for (int p = 0; p < MaxNullablePointers && shape.pointers[p].name; ++p, ++k)
        if (name == shape.pointers[p].name)
            return k < MaxPointers ? k : -1;
    return -1;
}

// The in-argument of that name and where it stands among them; nullptr for none.
const ArgShape* InArgument(const CallShape& shape, std::string_view name, int& at) {
    at = 0;
    for (int i = 0; i < MaxArgs && shape.args[i].name && at < MaxInArgs; ++i) {
        const ArgShape& arg = shape.args[i];
        if (arg.out || arg.shown == Shown::Pointer)
            continue;
        if (name == arg.name)
            return &arg;
        ++at;
    }
    return nullptr;
}

// The out-value's name, after the result (an ioctl's value goes by the
// ioctl's name, and is read apart).
const char* OutName(const CallShape& shape) {
    for (int i = 0; i < MaxArgs && shape.args[i].name; ++i)
        if (shape.args[i].out)
            return shape.args[i].name;
    return nullptr;
}

bool InValue(Shown shown, std::string_view text, RecordedCall& call, int at) {
    unsigned long value = 0;
    std::uint32_t number = 0;
    bool read = false;
    switch (shown) {
    case Shown::Protocol:
        read = NumberOfName(NameSet::Protocol, text, value);
        break;
    case Shown::ConnectFlags:
        read = NumberOfName(NameSet::ConnectFlags, text, value);
        break;
    case Shown::FilterType:
        read = NumberOfName(NameSet::FilterType, text, value);
        break;
    case Shown::Voltage:
        read = true;
        if (text == "SHORT_TO_GROUND")
            value = SHORT_TO_GROUND;
        else if (text == "VOLTAGE_OFF")
            value = VOLTAGE_OFF;
        else if ((read = Millivolts(text, number)))
            value = number;
        break;
    default:
        if ((read = Decimal(text, number)))
            value = number;
        break;
    }
    if (!read)
        return false;
    call.in[at] = static_cast<std::uint32_t>(value);
    call.inGiven |= 1u << at;
    return true;
}

bool Arguments(std::string_view args, RecordedCall& call) {
    const CallShape& shape = ShapeOf(call.function);
    if (args == "arguments not kept") {
        call.returned = false;
        return true;
    }
    while (!args.empty()) {
        const std::size_t comma = args.find(", ");
        std::string_view arg = args.substr(0, comma);
        args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 2);
        const std::size_t equals = arg.find('=');
        if (equals == std::string_view::npos)
            return false;
        const std::string_view name = arg.substr(0, equals);
        std::string_view shown = arg.substr(equals + 1);
        const int pointer = PointerIndex(shape, name);
        if (pointer >= 0) {
            if (shown == "NULL")
                call.nullPointers |= 1u << pointer;
            else if (shown != "(not NULL)")
                return false;
            continue;
        }
        int at = 0;
        const ArgShape* in = InArgument(shape, name, at);
        if (!in)
            return false;
        if (shown == "NULL")
            continue; // the pointer to it was NULL
        if (in->shown == Shown::Ioctl) {
            unsigned long ioctl = 0;
            if (!NumberOfName(NameSet::Ioctl, Token(shown), ioctl) ||
                !ConfigPairs(shown, call.config))
                return false;
            call.in[at] = static_cast<std::uint32_t>(ioctl);
            call.inGiven |= 1u << at;
            continue;
        }
        if (!InValue(in->shown, shown, call, at))
            return false;
    }
    return true;
}

// A text the log quotes: from its first quote to its last.
bool Quoted(std::string_view text, std::string& out) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    out.assign(text.substr(1, text.size() - 2));
    return true;
}

bool Versions(std::string_view outs, RecordedCall& call) {
    const std::size_t dll = outs.rfind(" DllVersion=\"");
    const std::size_t api = outs.rfind(" ApiVersion=\"");
    std::string firmware, dllText, apiText;
    if (!StartsWith(outs, " FirmwareVersion=\"") || dll == std::string_view::npos ||
        api == std::string_view::npos || api < dll ||
        !Quoted(outs.substr(17, dll - 17), firmware) ||
        !Quoted(outs.substr(dll + 12, api - dll - 12), dllText) ||
        !Quoted(outs.substr(api + 12), apiText))
        return false;
    call.texts = {firmware, dllText, apiText};
    return true;
}

bool IoctlOuts(std::string_view outs, RecordedCall& call) {
    if (outs.empty())
        return true;
    if (outs[0] != ' ')
        return false;
    outs.remove_prefix(1);
    if (call.in[1] == GET_CONFIG)
        return ConfigPairs(outs, call.config);
    const std::string name = IoctlName(call.in[1]) + "=";
    if (!StartsWith(outs, name))
        return false;
    call.hasOut = true;
    return Millivolts(outs.substr(name.size()), call.out);
}

bool Outs(std::string_view outs, RecordedCall& call) {
    const char* const outName = OutName(ShapeOf(call.function));
    switch (call.function) {
    case J2534Function::PassThruGetLastError:
        if (outs.empty())
            return true;
        call.texts.emplace_back();
        return outs[0] == ' ' && Quoted(outs.substr(1), call.texts.back());
    case J2534Function::PassThruReadVersion:
        return outs.empty() || Versions(outs, call);
    case J2534Function::PassThruIoctl:
        return IoctlOuts(outs, call);
    default:
        break;
    }
    if (outs.empty())
        return true;
    if (!outName || outs[0] != ' ')
        return false;
    outs.remove_prefix(1);
    const std::size_t equals = outs.find('=');
    call.hasOut = true;
    return equals != std::string_view::npos && outs.substr(0, equals) == outName &&
           Decimal(outs.substr(equals + 1), call.out);
}

// " -> RESULT (0x10) outs [12 us]" with, for a run of empty reads,
// " x400 from 0.100000 to 0.500000" after it.
bool Outcome(std::string_view outcome, RecordedCall& call) {
    if (StartsWith(outcome, "did not return")) {
        call.returned = false;
        return true;
    }
    const std::size_t code = outcome.find(" (0x");
    const std::size_t codeEnd = code == std::string_view::npos ? code : outcome.find(')', code);
    const std::size_t us = outcome.rfind(" us]");
    const std::size_t open = us == std::string_view::npos ? us : outcome.rfind(" [", us);
    std::uint32_t result = 0, duration = 0;
    if (codeEnd == std::string_view::npos || open == std::string_view::npos || open < codeEnd ||
        !HexValue(outcome.substr(code + 4, codeEnd - code - 4), result) ||
        !Decimal(outcome.substr(open + 2, us - open - 2), duration))
        return false;
    call.result = static_cast<std::int32_t>(result);
    call.durationUs = duration;
    std::string_view run = outcome.substr(us + 4);
    if (!run.empty()) {
        std::uint32_t count = 0;
        std::int64_t from = 0;
        if (!StartsWith(run, " x"))
            return false;
        run.remove_prefix(2);
        if (!Decimal(Token(run), count) || count < 2 || Token(run) != "from" ||
            !Microseconds(Token(run), from) || Token(run) != "to" ||
            !Microseconds(Token(run), call.runEndUs) || !run.empty() || call.runEndUs < from)
            return false;
        call.emptyReads = count;
    } else if (call.function == J2534Function::PassThruReadMsgs) {
        call.emptyReads = call.result == ERR_BUFFER_EMPTY ? 1 : 0;
    }
    return Outs(outcome.substr(codeEnd + 1, open - codeEnd - 1), call);
}

bool Role(std::string_view label, MessageRole& role) {
    static const std::pair<std::string_view, MessageRole> Roles[] = {
        {"TX", MessageRole::Sent},
        {"RX", MessageRole::Received},
        {"MASK", MessageRole::Mask},
        {"PATTERN", MessageRole::Pattern},
        {"FLOWCTL", MessageRole::FlowControl},
    };
    for (const auto& [name, value] : Roles)
        if (label == name) {
            role = value;
            return true;
        }
    return false;
}

// "name=" then a decimal, taken off text.
bool Field(std::string_view& text, std::string_view name, std::uint32_t& value) {
    const std::string_view token = Token(text);
    return StartsWith(token, name) && Decimal(token.substr(name.size()), value);
}

// The bytes that a message's line and its continuation lines show, without
// the name after them.
std::string_view WithoutName(std::string_view text) {
    return text.substr(0, text.find(" | "));
}

bool IsContinuation(std::string_view line) {
    return StartsWith(line, ContinuationIndent) && line.size() > ContinuationIndent.size() &&
           HexDigit(line[ContinuationIndent.size()]) >= 0;
}

} // namespace

bool IsTraceLog(const std::string& firstLine) {
    return firstLine == "BUSPEEK_PROBE trace";
}

bool ParseCallLine(const std::string& line, RecordedCall& call) {
    std::string_view text = line;
    while (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    const std::string_view seconds = Token(text);
    while (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    const std::string_view thread = Token(text);
    while (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    const std::size_t paren = text.find('(');
    const std::size_t arrow = text.find(") -> ");
    if (!Microseconds(seconds, call.startUs) || !Decimal(thread, call.thread) ||
        paren == std::string_view::npos || arrow == std::string_view::npos || arrow < paren)
        return false;
    const std::string_view name = text.substr(0, paren);
    call.function = FunctionNamed(name);
    return call.function != J2534Function::Count &&
           Arguments(text.substr(paren + 1, arrow - paren - 1), call) &&
           Outcome(text.substr(arrow + 5), call);
}

bool ParseMessageLine(const std::string& line, RecordedMessage& message) {
    if (!StartsWith(line, MessageIndent))
        return false;
    std::string_view text = std::string_view(line).substr(MessageIndent.size());
    unsigned long protocol = 0, flags = 0;
    if (!Role(Token(text), message.role))
        return false;
    if (StartsWith(text, "(not sent) ")) {
        message.notSent = true;
        text.remove_prefix(11);
    }
    const bool received = message.role == MessageRole::Received;
    const std::string_view flagsName = received ? "RxStatus=" : "TxFlags=";
    const std::string_view protocolName = Token(text);
    const std::string_view flagsToken = Token(text);
    if (!NumberOfName(NameSet::Protocol, protocolName, protocol) ||
        !StartsWith(flagsToken, flagsName) ||
        !NumberOfName(received ? NameSet::RxStatus : NameSet::TxFlags,
                      flagsToken.substr(flagsName.size()), flags))
        return false;
    message.protocolId = static_cast<std::uint32_t>(protocol);
    (received ? message.rxStatus : message.txFlags) = static_cast<std::uint32_t>(flags);
    if (!Field(text, "Timestamp=", message.timestamp) ||
        !Field(text, "DataSize=", message.dataSize) ||
        !Field(text, "ExtraDataIndex=", message.extraDataIndex))
        return false;
    if (StartsWith(text, "(more than ")) {
        const std::size_t close = text.find(" kept)");
        if (close == std::string_view::npos)
            return false;
        text.remove_prefix(close + 6);
        if (!text.empty() && text[0] == ' ')
            text.remove_prefix(1);
    }
    text = WithoutName(text);
    message.bytes.clear();
    if (StartsWith(text, "ID=")) {
        std::uint32_t id = 0;
        if (!HexValue(Token(text).substr(3), id))
            return false;
        for (int shift = 24; shift >= 0; shift -= 8)
            message.bytes.push_back(static_cast<std::uint8_t>(id >> shift));
        if (StartsWith(text, "Addr=")) {
            std::uint32_t address = 0;
            if (!HexValue(Token(text).substr(5), address) || address > 0xFF)
                return false;
            message.bytes.push_back(static_cast<std::uint8_t>(address));
        }
    }
    if (text.empty())
        return true;
    if (!StartsWith(text, "Data="))
        return false;
    return HexBytes(text.substr(5), message.bytes);
}

UnderCall KindUnderCall(const std::string& line) {
    if (IsContinuation(line))
        return UnderCall::Continuation;
    if (!StartsWith(line, MessageIndent))
        return UnderCall::None;
    const std::string_view rest = std::string_view(line).substr(MessageIndent.size());
    return StartsWith(rest, "in ")    ? UnderCall::InBytes
           : StartsWith(rest, "out ") ? UnderCall::OutBytes
                                      : UnderCall::Message;
}

bool ParseShownBytes(const std::string& line, std::vector<std::uint8_t>& bytes) {
    std::string_view shown = line;
    if (IsContinuation(line)) {
        shown.remove_prefix(ContinuationIndent.size());
    } else {
        if (!StartsWith(line, MessageIndent))
            return false;
        shown.remove_prefix(MessageIndent.size());
        Token(shown); // "in" or "out"
    }
    return HexBytes(WithoutName(shown), bytes);
}

bool IsNoteLine(const std::string& line) {
    if (line.empty())
        return true;
    if (StartsWith(line, MessageIndent))
        return false;
    std::string_view text = line;
    while (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    Token(text);
    while (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    return StartsWith(text, "------  ") ||
           text.find("  Exception inside ") != std::string_view::npos;
}

bool IsColumnLine(const std::string& line) {
    return StartsWith(line, "     seconds  thread  ");
}
