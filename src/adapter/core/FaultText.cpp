#include "adapter/core/FaultText.h"

#include <algorithm>
#include <cstdio>

namespace {

struct NamedCode {
    std::uint32_t code;
    const char* name;
};

// The exception codes of the system and of the two C++ runtimes adapters
// are built with.
constexpr NamedCode Codes[] = {
    {0xC0000005, "access violation"},
    {0xC0000006, "in-page error"},
    {0xC0000008, "invalid handle"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "noncontinuable exception"},
    {0xC0000026, "invalid disposition"},
    {0xC000008C, "array bounds exceeded"},
    {0xC000008D, "floating-point denormal operand"},
    {0xC000008E, "floating-point division by zero"},
    {0xC000008F, "floating-point inexact result"},
    {0xC0000090, "floating-point invalid operation"},
    {0xC0000091, "floating-point overflow"},
    {0xC0000092, "floating-point stack check"},
    {0xC0000093, "floating-point underflow"},
    {0xC0000094, "integer division by zero"},
    {0xC0000095, "integer overflow"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "stack buffer overrun"},
    {0xE06D7363, "C++ exception"},
    {0x20474343, "C++ exception (GCC)"},
};

const char* CodeName(std::uint32_t code) {
    for (const NamedCode& named : Codes)
        if (named.code == code)
            return named.name;
    return "exception";
}

const char* AccessVerb(std::uint32_t access) {
    switch (access) {
    case 0:
        return " reading";
    case 1:
        return " writing";
    case 8:
        return " executing";
    default:
        return nullptr;
    }
}

} // namespace

std::string FaultText(const FaultFields& fault, const std::string& module,
                      const std::string& caller) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (0x%08X)", CodeName(fault.code),
                  static_cast<unsigned>(fault.code));
    std::string out = text;
    if (const char* verb = AccessVerb(fault.access)) {
        std::snprintf(text, sizeof text, "%s address 0x%llX", verb,
                      static_cast<unsigned long long>(fault.accessAddress));
        out += text;
    }
    std::snprintf(
        text, sizeof text, "0x%llX",
        static_cast<unsigned long long>(module.empty() ? fault.address : fault.moduleOffset));
    out += " at " + (module.empty() ? "" : module + "+") + text;
    if (caller.empty())
        return out;
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(fault.callerOffset));
    return out + ", called from " + caller + "+" + text;
}

std::vector<TextPart> FaultTextParts(const std::string& text) {
    const std::size_t code = text.find(" (0x");
    const std::size_t codeEnd = text.find(')', code);
    const std::size_t at = text.find(" at ", codeEnd);
    if (code == std::string::npos || codeEnd == std::string::npos || at == std::string::npos)
        return {{text, 0, Cut::End}};
    const std::size_t caller = std::min(text.find(", called from ", at), text.size());
    const std::size_t offset = text.rfind('+', caller);
    std::vector<TextPart> parts = {
        {text.substr(0, codeEnd + 1), 2, Cut::Never, text.substr(code + 2, codeEnd - code - 2)},
        {text.substr(codeEnd + 1, at - codeEnd - 1), 4},
        {" at "}};
    if (offset == std::string::npos || offset < at)
        parts.push_back({text.substr(at + 4, caller - at - 4)});
    else
        parts.insert(parts.end(), {{text.substr(at + 4, offset - at - 4), 0, Cut::Middle},
                                   {text.substr(offset, caller - offset)}});
    parts.push_back({text.substr(caller), 5});
    return parts;
}
