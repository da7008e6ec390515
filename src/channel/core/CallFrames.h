#pragma once

#include "channel/core/Frame.h"
#include "j2534/IoctlData.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t CallMagic = 0x51584D50;  // "PMXQ"
constexpr std::uint32_t ReplyMagic = 0x52584D50; // "PMXR"
constexpr std::uint32_t MaxConfigPairs = 4096;
constexpr int MaxPointers = 4;

// How many pointers each function takes, in the order of J2534Function.
constexpr int PointerCounts[] = {2, 0, 1, 0, 2, 2, 2, 0, 4, 0, 0, 3, 1, 2};
static_assert(sizeof PointerCounts / sizeof PointerCounts[0] ==
                  static_cast<std::size_t>(J2534Function::Count),
              "one count per function");

// A J2534 call as the application made it: its numbers and its pointers, in
// the order the function takes them. PassThruOpen's name is given as the
// text it was read as, or null: adapters may ignore it, so only the caller
// can tell whether it was safe to read.
struct CallArguments {
    J2534Function function = J2534Function::PassThruOpen;
    unsigned long values[4] = {};
    void* pointers[4] = {};
    const char* name = nullptr;
};

// The application's side: the call into a frame for the adapter's process,
// or, when it can't cross, a text saying why (the call then fails with
// ERR_NOT_SUPPORTED).
std::string EncodeCall(const CallArguments& call, std::vector<unsigned char>& frame);

// The adapter's answer, as the host sent it back.
struct CallReply {
    bool provided = false; // false: the adapter's library has no such function
    long result = 0;
};

// Gives the application what the adapter gave, into the call's own
// pointers, no more than the call asked for. False, with nothing written,
// for a reply that does not answer this call.
bool DecodeReply(const unsigned char* data, std::size_t size, const CallArguments& call,
                 CallReply& reply);

// The host's side: a call read from its frame, with room of its own for
// everything the application's pointers pointed to, made on the adapter
// and written back.
class HostCall {
public:
    // False for a frame that is not a call this side can make.
    bool Decode(const unsigned char* data, std::size_t size);
    CallReply Invoke(const J2534Functions& adapter);
    void EncodeReply(const CallReply& reply, std::vector<unsigned char>& frame) const;
    J2534Function Function() const { return function_; }

private:
    bool Present(int pointer) const { return present_ & (1u << pointer); }
    template <typename T> T* Pointer(int pointer, T* storage) const {
        return Present(pointer) ? storage : nullptr;
    }
    bool DecodeIoctl(FrameReader& in);
    void* IoctlPointer(int pointer);
    void EncodeIoctlReply(FrameWriter& out) const;

    J2534Function function_ = J2534Function::PassThruOpen;
    unsigned long values_[4] = {};
    std::uint32_t present_ = 0;
    // The adapter's view of the pointers' targets.
    unsigned long outs_[4] = {};
    char name_[MaxNameSize] = {};
    bool hasName_ = false;
    std::vector<PASSTHRU_MSG> messages_;
    std::uint32_t asked_ = 0; // messages a read may fill
    std::uint32_t configCount_ = 0;
    char texts_[3][PassThruTextSize] = {};
    std::vector<SCONFIG> config_;
    SCONFIG_LIST configList_ = {};
    std::vector<unsigned char> bytesIn_, bytesOut_;
    SBYTE_ARRAY arrayIn_ = {}, arrayOut_ = {};
    // Whether the application's list and output array pointed anywhere.
    bool configPairs_ = false, outputBytes_ = false;
    std::uint32_t outputRoom_ = 0; // the output array's size as the application gave it
};
