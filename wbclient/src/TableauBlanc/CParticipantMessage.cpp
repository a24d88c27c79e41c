/*
 * Registers the participant message under its id and gives it an apply that leaves the session
 * alone and answers 0; derived messages override it to have an effect.
 */
#include "CParticipantMessage.h"

#include "SerializationMapper.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCParticipantMessage =
    SerializationMapper<1>::Register<CParticipantMessage>(CParticipantMessage::kId);
}  // namespace

CParticipantMessage::CParticipantMessage() = default;

CParticipantMessage::CParticipantMessage(uint32_t senderId) : CMessage(senderId) {}

CParticipantMessage::~CParticipantMessage() = default;

uint32_t CParticipantMessage::getId() const { return kId; }

int CParticipantMessage::apply(whiteboard::WhiteBoardSession&) { return 0; }
