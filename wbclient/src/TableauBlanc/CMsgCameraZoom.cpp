/*
 * Carries one signed byte behind the participant fields, and holds 0 until it is constructed with
 * a value or read.
 */
#include "CMsgCameraZoom.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgCameraZoom =
    SerializationMapper<1>::Register<CMsgCameraZoom>(CMsgCameraZoom::kId);
}  // namespace

CMsgCameraZoom::CMsgCameraZoom() = default;

CMsgCameraZoom::CMsgCameraZoom(int8_t zoom) : m_zoom(zoom) {}

CMsgCameraZoom::~CMsgCameraZoom() = default;

void CMsgCameraZoom::serialize(Serializer& serializer) {
  CParticipantMessage::serialize(serializer);
  serializer.writeChar(static_cast<char>(m_zoom));
}

void CMsgCameraZoom::deserialize(Serializer& serializer) {
  CParticipantMessage::deserialize(serializer);
  // readChar fills a char, so the byte passes through a local before it becomes the signed member;
  // a zoom of -2 comes back as -2.
  char zoom;
  serializer.readChar(zoom);
  m_zoom = static_cast<int8_t>(zoom);
}

uint32_t CMsgCameraZoom::getId() const { return kId; }

int8_t CMsgCameraZoom::getZoom() const { return m_zoom; }
