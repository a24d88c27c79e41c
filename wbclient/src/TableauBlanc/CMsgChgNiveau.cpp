/*
 * Changes the place of one object in the document's list by taking it out and putting it back at
 * one end. The object itself is not altered, and the listener is told only when the move was made.
 */
#include "CMsgChgNiveau.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgChgNiveau =
    SerializationMapper<1>::Register<CMsgChgNiveau>(CMsgChgNiveau::kId);
}  // namespace

CMsgChgNiveau::CMsgChgNiveau() = default;

CMsgChgNiveau::CMsgChgNiveau(uint32_t senderId, uint64_t objectId, int32_t level)
    : CMsgObjet(senderId, objectId), m_level(level) {}

CMsgChgNiveau::~CMsgChgNiveau() = default;

void CMsgChgNiveau::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeI32(m_level);
}

void CMsgChgNiveau::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  serializer.readI32(m_level);
}

uint32_t CMsgChgNiveau::getId() const { return kId; }

int CMsgChgNiveau::apply(CWhiteBoardDoc& document) {
  CObjetBase* object = document.getObjects().findById(getObjectId());
  if (!object) return 0;
  // Tested before the list is touched: a level of 2 returns here with the object still in its old
  // place.
  if (m_level != 0 && m_level != 1) return 0;
  CListeObjet& objects = document.getObjects();
  // Taken out first so that the object is not listed twice. No release follows, unlike in
  // CMsgDelete, because the object goes straight back into the list.
  objects.remove(object);
  if (m_level == 1)
    objects.pushBack(object);
  else
    objects.pushFront(object);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onChgNiveau(*this);
  return 1;
}

int32_t CMsgChgNiveau::getLevel() const { return m_level; }
