/*
 * Takes one byte out of a text object. The position travels after the object id, and apply hands
 * it to the object, which decides whether it can be removed.
 */
#include "CMsgRemoveChar.h"

#include "CListeObjet.h"
#include "CObjetTexte.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgRemoveChar =
    SerializationMapper<1>::Register<CMsgRemoveChar>(CMsgRemoveChar::kId);
}  // namespace

CMsgRemoveChar::CMsgRemoveChar() = default;

CMsgRemoveChar::~CMsgRemoveChar() = default;

void CMsgRemoveChar::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeU32(m_position);
}

void CMsgRemoveChar::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  serializer.readU32(m_position);
}

uint32_t CMsgRemoveChar::getId() const { return kId; }

int CMsgRemoveChar::apply(CWhiteBoardDoc& document) {
  auto* text = dynamic_cast<CObjetTexte*>(document.getObjects().findById(getObjectId()));
  // The order matters: removeChar runs only on a text object that was found, and a refusal returns
  // before the listener is told, so the listener hears only of removals that took place.
  if (!text || !text->removeChar(m_position)) return 0;
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onRemoveChar(*this);
  return 1;
}

uint32_t CMsgRemoveChar::getPosition() const { return m_position; }
