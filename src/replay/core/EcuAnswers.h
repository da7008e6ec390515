#pragma once

// What the control units on a recorded channel answer to a request the
// recording lacks, as UDS control units answer one: 7F SID 31 for a service
// the recording used with the unit asked, 7F SID 11 for one it never used,
// 7F 27 35 for a key other than the recorded one, 7E 00 to tester present
// (and nothing to 3E 80, nor any refusal to a functional request). On ISO
// 15765 the answer whole, on CAN in a single frame; none on other protocols.

#include "replay/core/Recording.h"

#include <cstdint>
#include <vector>

std::vector<RecordedMessage> EcuAnswers(const Recording& recording, std::uint32_t channelId,
                                        std::uint32_t protocolId, const RecordedMessage& request,
                                        std::uint32_t timestamp);
