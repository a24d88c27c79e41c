#include "CMsgServeurEnterSession.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registered =
    SerializationMapper<1>::Register<CMsgServeurEnterSession>(CMsgServeurEnterSession::kId);
}  // namespace

CMsgServeurEnterSession::CMsgServeurEnterSession() = default;

CMsgServeurEnterSession::CMsgServeurEnterSession(uint32_t whiteboardId) : m_whiteboardId(whiteboardId) {}

CMsgServeurEnterSession::~CMsgServeurEnterSession() = default;

void CMsgServeurEnterSession::serialize(Serializer& serializer) {
  CServeurMessage::serialize(serializer);
  serializer.writeU32(m_whiteboardId);
}

void CMsgServeurEnterSession::deserialize(Serializer& serializer) {
  CServeurMessage::deserialize(serializer);
  serializer.readU32(m_whiteboardId);
}

uint32_t CMsgServeurEnterSession::getId() const { return kId; }

uint32_t CMsgServeurEnterSession::getWhiteboardId() const { return m_whiteboardId; }
