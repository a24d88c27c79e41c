#include "CMsgWbDetach.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registered = SerializationMapper<1>::Register<CMsgWbDetach>(CMsgWbDetach::kId);
}  // namespace

CMsgWbDetach::CMsgWbDetach() = default;

CMsgWbDetach::CMsgWbDetach(uint32_t whiteboardId) : m_whiteboardId(whiteboardId) {}

CMsgWbDetach::~CMsgWbDetach() = default;

void CMsgWbDetach::serialize(Serializer& serializer) {
  CParticipantMessage::serialize(serializer);
  serializer.writeU32(m_whiteboardId);
}

void CMsgWbDetach::deserialize(Serializer& serializer) {
  CParticipantMessage::deserialize(serializer);
  serializer.readU32(m_whiteboardId);
}

uint32_t CMsgWbDetach::getId() const { return kId; }

uint32_t CMsgWbDetach::getWhiteboardId() const { return m_whiteboardId; }
