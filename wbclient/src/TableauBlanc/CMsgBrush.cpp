/*
 * Carries a replacement brush to one object, which apply finds by the id held in the base message.
 * The brush follows the base fields in the stream, and the object has it before the document's
 * listener is told.
 */
#include "CMsgBrush.h"

#include "CListeObjet.h"
#include "CObjetCouleur.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgBrush = SerializationMapper<1>::Register<CMsgBrush>(CMsgBrush::kId);
}  // namespace

CMsgBrush::CMsgBrush() = default;

CMsgBrush::~CMsgBrush() = default;

void CMsgBrush::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  m_brush.write(serializer);
}

void CMsgBrush::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  m_brush.read(serializer);
}

uint32_t CMsgBrush::getId() const { return kId; }

int CMsgBrush::apply(CWhiteBoardDoc& document) {
  auto* filled = dynamic_cast<CObjetCouleur*>(document.getObjects().findById(getObjectId()));
  // The cast gives null for an id that is not found and for an object of another class alike, so
  // both end with 0 and no listener call.
  if (!filled) return 0;
  filled->setBrush(m_brush);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onBrush(*this);
  return 1;
}

const WbBrush& CMsgBrush::getBrush() const { return m_brush; }
