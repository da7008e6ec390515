#include "probe/render/core/TraceFolderBound.h"

#include "probe/render/core/TraceName.h"

#include <algorithm>
#include <map>

namespace {

std::uint64_t SaturatedSum(std::uint64_t a, std::uint64_t b) {
    return a > NoFolderLimit - b ? NoFolderLimit : a + b;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool TraceName(const std::string& base) {
    std::string program, processId;
    return SplitTraceName(base, program, processId);
}

} // namespace

std::uint64_t FolderLimitBytes(std::optional<std::uint32_t> megabytes) {
    const std::uint32_t mb = megabytes.value_or(DefaultFolderLimitMB);
    if (mb == 0)
        return NoFolderLimit;
    return static_cast<std::uint64_t>(std::min(mb, MaximumFolderLimitMB)) << 20;
}

std::string TraceBaseName(const std::string& name, const std::string& extension) {
    if (!EndsWith(name, extension))
        return {};
    const std::string base = name.substr(0, name.size() - extension.size());
    return TraceName(base) ? base : std::string();
}

std::vector<StoredTrace> StoredTraces(const std::vector<FolderFile>& files) {
    struct Halves {
        const FolderFile* text = nullptr;
        const FolderFile* pcap = nullptr;
    };
    std::map<std::string, Halves> pairs;
    for (const FolderFile& file : files) {
        if (!file.regular)
            continue;
        if (const std::string base = TraceBaseName(file.name, ".txt"); !base.empty())
            pairs[base].text = &file;
        else if (const std::string base = TraceBaseName(file.name, ".pcapng"); !base.empty())
            pairs[base].pcap = &file;
    }
    std::vector<StoredTrace> traces;
    for (const auto& [base, halves] : pairs)
        if (halves.text && halves.pcap)
            traces.push_back({base, SaturatedSum(halves.text->size, halves.pcap->size), false});
    return traces;
}

void MarkJournaled(std::vector<StoredTrace>& traces, const std::vector<std::string>& workingFiles) {
    for (StoredTrace& trace : traces)
        for (const std::string& name : workingFiles)
            if (name.size() > trace.baseName.size() &&
                name.compare(0, trace.baseName.size(), trace.baseName) == 0 &&
                name[trace.baseName.size()] == '.')
                trace.inUse = true;
}

std::uint64_t TotalSize(const std::vector<StoredTrace>& traces) {
    std::uint64_t total = 0;
    for (const StoredTrace& trace : traces)
        total = SaturatedSum(total, trace.size);
    return total;
}

std::vector<std::size_t> TracesToRemove(const std::vector<StoredTrace>& traces,
                                        std::uint64_t limit) {
    std::uint64_t total = TotalSize(traces);
    if (total <= limit)
        return {};
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < traces.size(); ++i)
        if (!traces[i].inUse)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return traces[a].baseName < traces[b].baseName; // the start stamp leads the name
    });
    std::vector<std::size_t> chosen;
    for (const std::size_t i : order) {
        if (total <= limit)
            break;
        chosen.push_back(i);
        total -= std::min(total, traces[i].size);
    }
    return chosen;
}
