#pragma once

#include <string_view>

// Which text PassThruGetLastError gives: the library's own after a call that
// the library failed itself, the adapter's after a call that the adapter
// failed. Safe under concurrent calls; none of these throws.

void SetOwnError(std::string_view text) noexcept;
// Sets the library's own text and returns code, for "return OwnFailure(...)".
long OwnFailure(long code, std::string_view text) noexcept;
void NoteAdapterError() noexcept;

// Copies the library's own text, cut to what a J2534 error buffer holds, and
// returns true when it is the current one.
bool CopyOwnError(char* description) noexcept;
