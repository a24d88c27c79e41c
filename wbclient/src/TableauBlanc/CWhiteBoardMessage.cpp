/*
 * Adds a whiteboard id to the base message's fields and registers the class under its message id
 * during static initialization, so that it can be created from that id when read.
 */
#include "CWhiteBoardMessage.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCWhiteBoardMessage =
    SerializationMapper<1>::Register<CWhiteBoardMessage>(CWhiteBoardMessage::kId);
}  // namespace

CWhiteBoardMessage::CWhiteBoardMessage() = default;

CWhiteBoardMessage::CWhiteBoardMessage(uint32_t senderId) : CMessage(senderId) {}

CWhiteBoardMessage::~CWhiteBoardMessage() = default;

void CWhiteBoardMessage::serialize(Serializer& serializer) {
  // The base fields go first; deserialize() must keep the same order, or the id would be read from
  // other bytes.
  CMessage::serialize(serializer);
  serializer.writeU32(m_whiteboardId);
}

void CWhiteBoardMessage::deserialize(Serializer& serializer) {
  CMessage::deserialize(serializer);
  serializer.readU32(m_whiteboardId);
}

uint32_t CWhiteBoardMessage::getId() const { return kId; }

int CWhiteBoardMessage::apply(CWhiteBoardDoc&) { return 0; }

uint32_t CWhiteBoardMessage::getWhiteboardId() const { return m_whiteboardId; }

void CWhiteBoardMessage::setWhiteboardId(uint32_t whiteboardId) { m_whiteboardId = whiteboardId; }
