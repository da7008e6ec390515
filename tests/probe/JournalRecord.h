#pragma once

#include "probe/journal/core/TraceRecord.h"

#include <cstdint>
#include <string>

// A journal record as the calling thread would leave it.
class Record {
public:
    Record(J2534Function function, std::uint32_t thread, std::int64_t start, long result) {
        header_.kind = static_cast<std::uint16_t>(function);
        header_.threadId = thread;
        header_.startTicks = start;
        header_.endTicks = start + 3;
        header_.result = result;
    }
    Record& Arg(int index, unsigned long value) {
        header_.args[index] = value;
        header_.present |= 1u << index;
        return *this;
    }
    // Its end, where a call's duration matters.
    Record& Ended(std::int64_t end) {
        header_.endTicks = end;
        return *this;
    }
    Record& Message(ItemRole role, const MessageFields& fields, const std::string& kept) {
        std::string payload(reinterpret_cast<const char*>(&fields), sizeof fields);
        return Item(ItemType::Message, role, payload + kept);
    }
    // An ISO 15765 message to or from id.
    Record& Message(ItemRole role, std::uint32_t id, const std::string& bytes) {
        std::string data = {static_cast<char>(id >> 24), static_cast<char>(id >> 16),
                            static_cast<char>(id >> 8), static_cast<char>(id)};
        data += bytes;
        return Message(role, {ISO15765, 0, 0, 0, static_cast<std::uint32_t>(data.size()), 0}, data);
    }
    Record& Item(ItemType type, ItemRole role, const std::string& payload) {
        const ItemHeader item = {static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(role),
                                 static_cast<std::uint32_t>(payload.size())};
        items_.append(reinterpret_cast<const char*>(&item), sizeof item);
        items_ += payload;
        items_.resize(items_.size() + Padded(item.length) - item.length, '\0');
        ++header_.itemCount;
        return *this;
    }
    // The same call's record on its way into the adapter.
    Record Entry() const {
        Record entry = *this;
        entry.header_.kind += TraceEntryKind;
        entry.header_.endTicks = entry.header_.startTicks;
        entry.header_.result = 0;
        return entry;
    }
    // The same call's entry, ended when the application's handler took the
    // thread out of it.
    Record Unwound(std::int64_t end) const {
        Record unwound = Entry();
        unwound.header_.kind += TraceUnwoundKind - TraceEntryKind;
        unwound.header_.endTicks = end;
        return unwound;
    }
    // A record of the library's own, at one moment.
    Record& Kind(std::uint16_t kind) {
        header_.kind = kind;
        header_.endTicks = header_.startTicks;
        return *this;
    }
    Record& Present(std::uint32_t bits) {
        header_.present |= bits;
        return *this;
    }
    const RecordHeader& Bytes() {
        header_.size = static_cast<std::uint32_t>(sizeof header_ + items_.size());
        bytes_.assign(reinterpret_cast<const char*>(&header_), sizeof header_);
        bytes_ += items_;
        return *reinterpret_cast<const RecordHeader*>(bytes_.data());
    }

private:
    RecordHeader header_ = {};
    std::string items_;
    std::string bytes_;
};
