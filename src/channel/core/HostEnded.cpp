/*
 * Words the end of the adapter's process in two ways from one HostEnding: in full by plain
 * joining, and as ranked parts that OwnErrorText fits into the application's small error buffer.
 */
#include "channel/core/HostEnded.h"

#include "adapter/core/FaultText.h"

std::string HostEndedText(const HostEnding& ending) {
    std::string text = "The adapter's process ended";
    if (!ending.when.empty())
        return text + " " + ending.when + (ending.fault.empty() ? "" : ": " + ending.fault);
    return ending.fault.empty() ? text : text + " (" + ending.fault + ")";
}

std::string HostEndedBrief(const HostEnding& ending) {
    std::vector<TextPart> parts = {{"the ", 1}, {"adapter's process ended"}};
    if (ending.when.empty()) {
        if (!ending.fault.empty())
            parts.push_back({" (" + ending.fault + ")", 0, Cut::Middle});
        return OwnErrorText(std::move(parts));
    }
    // Ranked 3 against the 1 of "the ", so of these two the when gives way first; the ending
    // itself has no rank and stays.
    parts.push_back({" " + ending.when, 3});
    if (!ending.fault.empty()) {
        parts.push_back({": "});
        for (TextPart& part : FaultTextParts(ending.fault))
            parts.push_back(std::move(part));
    }
    return OwnErrorText(std::move(parts));
}
