#include "probe/exports/LastError.h"

#include "j2534/J2534.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include "platform/SrwLock.h"

namespace {

SrwLock textLock;
char ownText[PassThruTextSize] = "";
std::atomic<bool> ownIsCurrent{false};

} // namespace

void SetOwnError(std::string_view text) noexcept {
    SrwGuard guard(textLock);
    const std::size_t length = std::min<std::size_t>(text.size(), PassThruTextSize - 1);
    std::memcpy(ownText, text.data(), length);
    ownText[length] = '\0';
    ownIsCurrent.store(true);
}

long OwnFailure(long code, std::string_view text) noexcept {
    SetOwnError(text);
    return code;
}

void NoteAdapterError() noexcept {
    // Failing reads are frequent: only touch shared state when it changes.
    if (ownIsCurrent.load(std::memory_order_relaxed))
        ownIsCurrent.store(false);
}

bool CopyOwnError(char* description) noexcept {
    SrwGuard guard(textLock);
    if (!ownIsCurrent.load())
        return false;
    std::memcpy(description, ownText, std::strlen(ownText) + 1);
    return true;
}
