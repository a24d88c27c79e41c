/*
 * Carries a target point to one object of the document. The point follows the base fields in the
 * stream, and apply hands it to the object before the listener is told.
 */
#include "CMsgMove.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgMove = SerializationMapper<1>::Register<CMsgMove>(CMsgMove::kId);
}  // namespace

CMsgMove::CMsgMove() = default;

CMsgMove::CMsgMove(uint32_t senderId, uint64_t objectId, const WbPoint& position)
    : CMsgObjet(senderId, objectId), m_position(position) {}

CMsgMove::~CMsgMove() = default;

void CMsgMove::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  m_position.write(serializer);
}

void CMsgMove::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  m_position.read(serializer);
}

uint32_t CMsgMove::getId() const { return kId; }

int CMsgMove::apply(CWhiteBoardDoc& document) {
  CObjetBase* object = document.getObjects().findById(getObjectId());
  if (!object) return 0;
  // Replaces the old position instead of adding to it, so applying the same message twice leaves
  // the object in the same place. CMsgMultiMove differs: its offset adds up.
  object->setPosition(m_position);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onMove(*this);
  return 1;
}

const WbPoint& CMsgMove::getPosition() const { return m_position; }
