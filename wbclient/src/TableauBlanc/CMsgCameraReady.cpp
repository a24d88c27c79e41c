/*
 * Carries one signed byte behind the fields of the participant message.
 */
#include "CMsgCameraReady.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgCameraReady =
    SerializationMapper<1>::Register<CMsgCameraReady>(CMsgCameraReady::kId);
}  // namespace

CMsgCameraReady::CMsgCameraReady() = default;

CMsgCameraReady::CMsgCameraReady(int8_t state) : m_state(state) {}

CMsgCameraReady::~CMsgCameraReady() = default;

void CMsgCameraReady::serialize(Serializer& serializer) {
  CParticipantMessage::serialize(serializer);
  // The byte travels as a plain char, which may be signed or unsigned; the cast back in
  // deserialize restores a negative state, so -1 arrives as -1.
  serializer.writeChar(static_cast<char>(m_state));
}

void CMsgCameraReady::deserialize(Serializer& serializer) {
  CParticipantMessage::deserialize(serializer);
  char state;
  serializer.readChar(state);
  m_state = static_cast<int8_t>(state);
}

uint32_t CMsgCameraReady::getId() const { return kId; }

int8_t CMsgCameraReady::getState() const { return m_state; }
