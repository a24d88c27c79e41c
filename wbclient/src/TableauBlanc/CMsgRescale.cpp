/*
 * Sets the size of one object of whatever kind. The size travels after the object id, and apply
 * passes it to the object before the listener is told.
 */
#include "CMsgRescale.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgRescale =
    SerializationMapper<1>::Register<CMsgRescale>(CMsgRescale::kId);
}  // namespace

CMsgRescale::CMsgRescale() = default;

CMsgRescale::CMsgRescale(uint32_t senderId, uint64_t objectId, const WbSize& size)
    : CMsgObjet(senderId, objectId), m_size(size) {}

CMsgRescale::~CMsgRescale() = default;

void CMsgRescale::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  m_size.write(serializer);
}

void CMsgRescale::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  m_size.read(serializer);
}

uint32_t CMsgRescale::getId() const { return kId; }

int CMsgRescale::apply(CWhiteBoardDoc& document) {
  CObjetBase* object = document.getObjects().findById(getObjectId());
  if (!object) return 0;
  // The base setSize adjusts what it is given: -50 by 10 becomes 50 by 15. The message keeps the
  // size as sent, so the result has to be read from the object.
  object->setSize(m_size);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onRescale(*this);
  return 1;
}

const WbSize& CMsgRescale::getSize() const { return m_size; }
