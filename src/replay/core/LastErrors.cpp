#include "replay/core/LastErrors.h"

void LastErrors::Set(std::uint32_t thread, const std::string& text) {
    const auto known = texts_.find(thread);
    if (known != texts_.end()) {
        threadsBySerial_.erase(known->second.serial);
        texts_.erase(known);
    } else if (texts_.size() >= most_ && !threadsBySerial_.empty()) {
        texts_.erase(threadsBySerial_.begin()->second);
        threadsBySerial_.erase(threadsBySerial_.begin());
    }
    texts_.emplace(thread, Text{serial_, text});
    threadsBySerial_.emplace(serial_++, thread);
}

std::string LastErrors::Of(std::uint32_t thread) const {
    const auto found = texts_.find(thread);
    return found == texts_.end() ? std::string() : found->second.text;
}
