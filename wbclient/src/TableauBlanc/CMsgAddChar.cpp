/*
 * Carries a position and one byte after the base class's fields, and applies them to the text
 * object that the id names. The listener hears of the message only after the insertion succeeded.
 */
#include "CMsgAddChar.h"

#include "CListeObjet.h"
#include "CObjetTexte.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgAddChar =
    SerializationMapper<1>::Register<CMsgAddChar>(CMsgAddChar::kId);
}  // namespace

CMsgAddChar::CMsgAddChar() = default;

CMsgAddChar::~CMsgAddChar() = default;

void CMsgAddChar::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeU32(m_position);
  serializer.writeChar(static_cast<char>(m_character));
}

void CMsgAddChar::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  uint32_t position;
  char character;
  // Read into locals, so a failure here leaves the old position and character in place.
  serializer.readU32(position).readChar(character);
  m_position = position;
  m_character = static_cast<int8_t>(character);
}

uint32_t CMsgAddChar::getId() const { return kId; }

int CMsgAddChar::apply(CWhiteBoardDoc& document) {
  auto* text = dynamic_cast<CObjetTexte*>(document.getObjects().findById(getObjectId()));
  // Also answers 0 when the id finds no object or one that is not a text. The cast undoes the
  // signed storage: byte 0xE9 is held as -23 and passed on as 233.
  if (!text || !text->insertChar(m_position, static_cast<uint8_t>(m_character))) return 0;
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onAddChar(*this);
  return 1;
}

int8_t CMsgAddChar::getCharacter() const { return m_character; }

uint32_t CMsgAddChar::getPosition() const { return m_position; }
