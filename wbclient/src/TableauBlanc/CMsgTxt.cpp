/*
 * Replaces the text of one text object. The string travels after the object id; apply gives it to
 * the object and then tells the document's listener, if there is one.
 */
#include "CMsgTxt.h"

#include "CListeObjet.h"
#include "CObjetTexte.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgTxt = SerializationMapper<1>::Register<CMsgTxt>(CMsgTxt::kId);
}  // namespace

CMsgTxt::CMsgTxt() = default;

CMsgTxt::~CMsgTxt() = default;

void CMsgTxt::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeString(m_text);
}

void CMsgTxt::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  serializer.readString(m_text);
}

uint32_t CMsgTxt::getId() const { return kId; }

int CMsgTxt::apply(CWhiteBoardDoc& document) {
  // The cast gives null for an unknown id and for an object of another kind, and both answer 0
  // before the listener is reached.
  auto* text = dynamic_cast<CObjetTexte*>(document.getObjects().findById(getObjectId()));
  if (!text) return 0;
  text->setText(m_text);
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onTxt(*this);
  return 1;
}

const std::string& CMsgTxt::getText() const { return m_text; }
