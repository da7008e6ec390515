#include "probe/capture/core/ReturnAddress.h"

namespace {

struct CallForm {
    std::size_t length;       // of the whole instruction
    unsigned char opcode;     // its first byte
    unsigned char modrmMask;  // the bits of the second byte that tell the form
    unsigned char modrmValue; // and their value
};

// call rel32, and call r/m32 (FF /2) by its addressing forms.
constexpr CallForm Forms[] = {
    {5, 0xE8, 0x00, 0x00}, // call rel32
    {6, 0xFF, 0xFF, 0x15}, // call [disp32]
    {2, 0xFF, 0xF8, 0xD0}, // call reg
    {2, 0xFF, 0xF8, 0x10}, // call [reg]
    {3, 0xFF, 0xF8, 0x50}, // call [reg+disp8]
    {6, 0xFF, 0xF8, 0x90}, // call [reg+disp32]
    {3, 0xFF, 0xFF, 0x14}, // call [sib]
    {4, 0xFF, 0xFF, 0x54}, // call [sib+disp8]
    {7, 0xFF, 0xFF, 0x94}, // call [sib+disp32]
};

// In call [reg], a register field of 4 or 5 means a SIB byte or a disp32 instead.
bool TakesItsRegister(const CallForm& form, unsigned char modrm) {
    const unsigned char rm = modrm & 7;
    if (form.modrmMask != 0xF8 || form.modrmValue == 0xD0)
        return true;
    return rm != 4 && !(form.modrmValue == 0x10 && rm == 5);
}

} // namespace

bool FollowsCall(const unsigned char* end, std::size_t before) {
    for (const CallForm& form : Forms) {
        if (form.length > before)
            continue;
        const unsigned char* start = end - form.length;
        if (start[0] == form.opcode && (start[1] & form.modrmMask) == form.modrmValue &&
            TakesItsRegister(form, start[1]))
            return true;
    }
    return false;
}
