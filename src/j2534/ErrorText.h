#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The texts PassThruGetLastError gives: at most 79 characters and the NUL of
// the application's 80-byte buffer. A text is made of parts in reading
// order; what matters is put first and kept, the rest gives way.

constexpr std::size_t ErrorTextRoom = 79;

enum class Cut {
    Never,  // kept whole
    End,    // "The specified module co..."
    Middle, // a name: "ACME Ve...ce VCI", "op20p...t32.dll"
};

struct TextPart {
    TextPart(std::string text, int drop = 0, Cut cut = Cut::Never, std::string dropped = {})
        : text(std::move(text)), drop(drop), cut(cut), dropped(std::move(dropped)) {}
    std::string text;
    int drop; // dropped, highest first, while the text is too long; 0: never
    Cut cut;
    std::string dropped; // what a dropped part leaves in its place
};

// The parts joined within room: first the droppable parts go, then the
// cuttable ones shrink, the last first; a text that still does not fit is
// cut at room.
std::string FitErrorText(std::vector<TextPart> parts, std::size_t room = ErrorTextRoom);

// "BUSPEEK_PROBE: " and what follows, fitted: the library's own texts.
std::string OwnErrorText(std::vector<TextPart> parts);
