/*
 * Sets the scroll value of one text object. The value travels after the object id; apply stores it
 * in the object first and tells the listener second, so a handler runs after the change.
 */
#include "CMsgScroll.h"

#include "CListeObjet.h"
#include "CObjetTexte.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgScroll =
    SerializationMapper<1>::Register<CMsgScroll>(CMsgScroll::kId);
}  // namespace

CMsgScroll::CMsgScroll() = default;

CMsgScroll::~CMsgScroll() = default;

void CMsgScroll::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeU32(m_scroll);
}

void CMsgScroll::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  serializer.readU32(m_scroll);
}

uint32_t CMsgScroll::getId() const { return kId; }

int CMsgScroll::apply(CWhiteBoardDoc& document) {
  // An unknown id and an object that holds no text both give null here and answer 0 without a
  // notice.
  auto* text = dynamic_cast<CObjetTexte*>(document.getObjects().findById(getObjectId()));
  if (!text) return 0;
  text->setScroll(m_scroll);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onScroll(*this);
  return 1;
}

uint32_t CMsgScroll::getScroll() const { return m_scroll; }
