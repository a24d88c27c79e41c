/*
 * Takes a run of bytes, given by position and count, out of a text object. The object itself
 * accepts or refuses the run, and the listener is told only when it was accepted.
 */
#include "CMsgRemoveString.h"

#include "CListeObjet.h"
#include "CObjetTexte.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgRemoveString =
    SerializationMapper<1>::Register<CMsgRemoveString>(CMsgRemoveString::kId);
}  // namespace

CMsgRemoveString::CMsgRemoveString() = default;

CMsgRemoveString::~CMsgRemoveString() = default;

void CMsgRemoveString::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  // Position first, then count, the reverse of the order in which the fields are declared;
  // deserialize relies on this order.
  serializer.writeU32(m_position).writeU32(m_count);
}

void CMsgRemoveString::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  // Both values are read before either member changes, so a read that throws cannot leave a new
  // position paired with an old count.
  uint32_t position;
  uint32_t count;
  serializer.readU32(position).readU32(count);
  m_position = position;
  m_count = count;
}

uint32_t CMsgRemoveString::getId() const { return kId; }

int CMsgRemoveString::apply(CWhiteBoardDoc& document) {
  auto* text = dynamic_cast<CObjetTexte*>(document.getObjects().findById(getObjectId()));
  if (!text || !text->removeString(m_position, m_count)) return 0;
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onRemoveString(*this);
  return 1;
}

uint32_t CMsgRemoveString::getCount() const { return m_count; }

uint32_t CMsgRemoveString::getPosition() const { return m_position; }
