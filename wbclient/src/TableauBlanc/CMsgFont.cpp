/*
 * Carries a font record to one text object. The record reads and writes itself behind the base
 * fields, and apply copes with an id that names something other than a text by doing nothing.
 */
#include "CMsgFont.h"

#include "CListeObjet.h"
#include "CObjetTexte.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgFont = SerializationMapper<1>::Register<CMsgFont>(CMsgFont::kId);
}  // namespace

CMsgFont::CMsgFont() = default;

CMsgFont::~CMsgFont() = default;

void CMsgFont::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  m_font.write(serializer);
}

void CMsgFont::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  m_font.read(serializer);
}

uint32_t CMsgFont::getId() const { return kId; }

int CMsgFont::apply(CWhiteBoardDoc& document) {
  // An unknown id and an object without text both give null here, and so the answer 0.
  auto* text = dynamic_cast<CObjetTexte*>(document.getObjects().findById(getObjectId()));
  if (!text) return 0;
  text->setFont(m_font);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onFont(*this);
  return 1;
}

const WbFont& CMsgFont::getFont() const { return m_font; }
