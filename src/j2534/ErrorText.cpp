/*
 * Fits a text made of parts into a fixed room. FitErrorText first swaps droppable parts for their
 * substitutes, then has Shorten cut the cuttable ones from the back, and measures again after each
 * change so that no more is lost than needed.
 */
#include "j2534/ErrorText.h"

#include <algorithm>

namespace {

constexpr std::string_view Ellipsis = "...";
// A cut part keeps at least this much of itself beside the ellipsis.
constexpr std::size_t KeptOfACut = 4;

std::size_t Length(const std::vector<TextPart>& parts) {
    std::size_t length = 0;
    for (const TextPart& part : parts)
        length += part.text.size();
    return length;
}

std::string Joined(const std::vector<TextPart>& parts) {
    std::string text;
    for (const TextPart& part : parts)
        text += part.text;
    return text;
}

// Shortens text by up to excess characters, never below what it keeps.
void Shorten(TextPart& part, std::size_t excess) {
    std::string& text = part.text;
    const std::size_t floor = KeptOfACut + Ellipsis.size();
    if (text.size() <= floor)
        return;
    // The test against excess keeps the unsigned subtraction from wrapping. With 30 characters and
    // an excess of 12, 18 may stay, 15 of them the part's own beside the ellipsis.
    const std::size_t kept =
        std::max(floor, text.size() > excess ? text.size() - excess : 0) - Ellipsis.size();
    if (part.cut == Cut::End) {
        // At a word's end where there is one.
        const std::size_t space = text.rfind(' ', kept);
        // A space too near the start is passed over, as cutting there would leave less than
        // KeptOfACut.
        const std::size_t end = space != std::string::npos && space >= KeptOfACut ? space : kept;
        text = text.substr(0, end) + std::string(Ellipsis);
    } else {
        // An odd character goes to the head: 15 kept are 8 in front and 7 behind.
        const std::size_t head = (kept + 1) / 2, tail = kept - head;
        text = text.substr(0, head) + std::string(Ellipsis) + text.substr(text.size() - tail);
    }
}

} // namespace

std::string FitErrorText(std::vector<TextPart> parts, std::size_t room) {
    while (Length(parts) > room) {
        auto highest = parts.end(); // of equal ones, the last
        for (auto part = parts.begin(); part != parts.end(); ++part)
            if (part->drop > 0 && (highest == parts.end() || part->drop >= highest->drop))
                highest = part;
        if (highest == parts.end())
            break;
        // With its rank cleared the part can't be chosen again, so the loop ends even when the
        // substitute is no shorter.
        highest->text = std::move(highest->dropped);
        highest->drop = 0;
    }
    for (auto part = parts.rbegin(); part != parts.rend() && Length(parts) > room; ++part)
        if (part->cut != Cut::Never)
            Shorten(*part, Length(parts) - room);
    std::string text = Joined(parts);
    if (text.size() > room)
        text.resize(room);
    return text;
}

// The prefix is a part that is never dropped or cut, and its 15 characters count: 64 of the 79 are
// left.
std::string OwnErrorText(std::vector<TextPart> parts) {
    parts.insert(parts.begin(), TextPart{"BUSPEEK_PROBE: "});
    return FitErrorText(std::move(parts));
}
