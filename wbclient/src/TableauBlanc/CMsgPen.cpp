/*
 * Carries a new pen to one object. After deserialize has filled the id and the pen, apply finds
 * the object, sets the pen and then tells the document's listener, if there is one.
 */
#include "CMsgPen.h"

#include "CListeObjet.h"
#include "CObjetTrait.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgPen = SerializationMapper<1>::Register<CMsgPen>(CMsgPen::kId);
}  // namespace

CMsgPen::CMsgPen() = default;

CMsgPen::~CMsgPen() = default;

void CMsgPen::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  m_pen.write(serializer);
}

void CMsgPen::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  m_pen.read(serializer);
}

uint32_t CMsgPen::getId() const { return kId; }

int CMsgPen::apply(CWhiteBoardDoc& document) {
  // Null for an unknown id as well as for an object that has no stroke, so one test covers both.
  auto* stroked = dynamic_cast<CObjetTrait*>(document.getObjects().findById(getObjectId()));
  if (!stroked) return 0;
  stroked->setPen(m_pen);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onPen(*this);
  return 1;
}

const WbPen& CMsgPen::getPen() const { return m_pen; }
