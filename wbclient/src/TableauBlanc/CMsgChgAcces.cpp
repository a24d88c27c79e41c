/*
 * Carries a 32-bit access value to one object of the document. Unlike the messages that cast to a
 * special class, apply works on the base class, so an object of whatever kind accepts the value.
 */
#include "CMsgChgAcces.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgChgAcces =
    SerializationMapper<1>::Register<CMsgChgAcces>(CMsgChgAcces::kId);
}  // namespace

CMsgChgAcces::CMsgChgAcces() = default;

CMsgChgAcces::CMsgChgAcces(uint32_t senderId, uint64_t objectId, int32_t access)
    : CMsgObjet(senderId, objectId), m_access(access) {}

CMsgChgAcces::~CMsgChgAcces() = default;

void CMsgChgAcces::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeI32(m_access);
}

void CMsgChgAcces::deserialize(Serializer& serializer) {
  // The base fields come first in the stream; reading m_access before them would take its four
  // bytes from the base part and shift everything after it.
  CMsgObjet::deserialize(serializer);
  serializer.readI32(m_access);
}

uint32_t CMsgChgAcces::getId() const { return kId; }

int CMsgChgAcces::apply(CWhiteBoardDoc& document) {
  CObjetBase* object = document.getObjects().findById(getObjectId());
  // An unknown id leaves the listener untold.
  if (!object) return 0;
  object->setAccess(m_access);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onChgAcces(*this);
  return 1;
}

int32_t CMsgChgAcces::getAccess() const { return m_access; }
