/*
 * Carries two signed bytes behind the participant fields. Nothing in the stream tells the two
 * apart, so their order is the only thing that gives each its place.
 */
#include "CMsgCameraRotate.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgCameraRotate =
    SerializationMapper<1>::Register<CMsgCameraRotate>(CMsgCameraRotate::kId);
}  // namespace

CMsgCameraRotate::CMsgCameraRotate() = default;

CMsgCameraRotate::CMsgCameraRotate(int8_t firstValue, int8_t secondValue)
    : m_firstValue(firstValue), m_secondValue(secondValue) {}

CMsgCameraRotate::~CMsgCameraRotate() = default;

void CMsgCameraRotate::serialize(Serializer& serializer) {
  CParticipantMessage::serialize(serializer);
  serializer.writeChar(static_cast<char>(m_firstValue));
  // Must stay second, as deserialize fills m_firstValue from the first byte it meets: the pair (1,
  // -1) would otherwise arrive as (-1, 1).
  serializer.writeChar(static_cast<char>(m_secondValue));
}

void CMsgCameraRotate::deserialize(Serializer& serializer) {
  CParticipantMessage::deserialize(serializer);
  char firstValue;
  serializer.readChar(firstValue);
  m_firstValue = static_cast<int8_t>(firstValue);
  char secondValue;
  serializer.readChar(secondValue);
  m_secondValue = static_cast<int8_t>(secondValue);
}

uint32_t CMsgCameraRotate::getId() const { return kId; }

int8_t CMsgCameraRotate::getFirstValue() const { return m_firstValue; }

int8_t CMsgCameraRotate::getSecondValue() const { return m_secondValue; }
