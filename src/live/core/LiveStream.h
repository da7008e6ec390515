#pragma once

#include <cstdint>
#include <map>
#include <string>

// The pcapng stream a live capture hands Wireshark: one section, whose
// interfaces are the channels of every trace followed, numbered as their
// first packets arrive, and one more for the capture's own notes.
class LiveStream {
public:
    // Starts the stream in out with its section header; whoever writes the
    // stream takes the bytes from out as they come.
    explicit LiveStream(std::string& out);

    // An interface block's body, checked and named; its number in the
    // stream. A body the stream has already (a trace followed again once it
    // grows) keeps its number and is not described twice.
    std::uint32_t AddInterface(const std::string& body);
    // A block, already numbered for the stream.
    void AddBlock(std::uint32_t type, const std::string& body);
    // A line of the capture's own, as a packet of text that carries the same
    // line as its comment.
    void Note(std::uint64_t unixUs, const std::string& text);

private:
    static constexpr std::uint32_t NoInterface = 0xFFFFFFFF;

    std::string& out_;
    std::map<std::string, std::uint32_t> described_;
    std::uint32_t interfaces_ = 0;
    std::uint32_t notes_ = NoInterface;
};
