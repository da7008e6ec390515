#include "replay/core/EcuAnswers.h"

#include "j2534/J2534Names.h"

#include <algorithm>

namespace {

void PutId(std::vector<std::uint8_t>& bytes, std::uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(id >> shift));
}

bool IsFunctional(std::uint32_t id) {
    return id == 0x7DF || (id & 0xFFFF0000u) == 0x18DB0000u;
}

// Where a control unit asked at id answers, by the usual addressing.
std::uint32_t UsualAnswerId(std::uint32_t id) {
    if (id >= 0x7E0 && id <= 0x7E7)
        return id + 8;
    if ((id & 0xFFFF0000u) == 0x18DA0000u)
        return 0x18DA0000u | (id & 0xFF) << 8 | (id >> 8 & 0xFF);
    return NoAddress;
}

} // namespace

std::vector<RecordedMessage> EcuAnswers(const Recording& recording, std::uint32_t channelId,
                                        std::uint32_t protocolId, const RecordedMessage& request,
                                        std::uint32_t timestamp) {
    std::vector<RecordedMessage> answers;
    UdsView view;
    if (!ViewUds(request, view) || view.size == 0)
        return answers;
    const std::uint8_t service = view.data[0];
    const std::uint8_t sub = view.size > 1 ? view.data[1] : 0;
    std::vector<std::uint8_t> payload;
    if (service == 0x3E) {
        if (sub & 0x80)
            return answers;
        payload = {0x7E, sub};
    } else if (IsFunctional(view.canId)) {
        return answers; // control units keep their refusals to themselves when asked all at once
    } else {
        const RecordedEcu* ecu = recording.Ecu(channelId, view.canId);
        const std::uint8_t code = service == 0x27 && view.size > 1 && sub % 2 == 0 ? 0x35
                                  : ecu && ecu->requests[service]                  ? 0x31
                                                                                   : 0x11;
        payload = {0x7F, service, code};
    }
    std::vector<std::uint32_t> answerIds;
    if (IsFunctional(view.canId)) {
        for (const RecordedEcu& ecu : recording.Ecus())
            if (ecu.channelId == channelId && ecu.answerId != NoAddress &&
                !IsFunctional(ecu.requestId))
                answerIds.push_back(ecu.answerId);
    } else {
        const RecordedEcu* ecu = recording.Ecu(channelId, view.canId);
        answerIds.push_back(ecu && ecu->answerId != NoAddress ? ecu->answerId
                                                              : UsualAnswerId(view.canId));
    }
    const std::size_t header = static_cast<std::size_t>(view.data - request.bytes.data());
    const bool frames = CanFamilyOf(request.protocolId) == CanFamily::Frames;
    for (const std::uint32_t id : answerIds) {
        if (id == NoAddress)
            continue;
        RecordedMessage answer;
        answer.role = MessageRole::Received;
        answer.protocolId = protocolId;
        answer.rxStatus = (id > 0x7FF ? CAN_29BIT_ID : 0) |
                          (request.txFlags & ISO15765_ADDR_TYPE ? ISO15765_ADDR_TYPE : 0);
        PutId(answer.bytes, id);
        if (!frames && header == 5)
            answer.bytes.push_back(request.bytes[4]);
        if (frames)
            answer.bytes.push_back(static_cast<std::uint8_t>(payload.size()));
        answer.bytes.insert(answer.bytes.end(), payload.begin(), payload.end());
        if (frames)
            answer.bytes.resize(std::max(answer.bytes.size(), request.bytes.size()), 0);
        answer.dataSize = static_cast<std::uint32_t>(answer.bytes.size());
        answer.extraDataIndex = answer.dataSize;
        answer.timestamp = timestamp;
        answers.push_back(std::move(answer));
    }
    return answers;
}
