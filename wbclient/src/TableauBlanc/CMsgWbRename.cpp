/*
 * Changes the name of a document. It derives from the whiteboard message directly, so the name
 * follows the base fields with no object id between them, and apply needs no lookup: the document
 * it is given is the one renamed.
 */
#include "CMsgWbRename.h"

#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgWbRename =
    SerializationMapper<1>::Register<CMsgWbRename>(CMsgWbRename::kId);
}  // namespace

CMsgWbRename::CMsgWbRename() = default;

CMsgWbRename::CMsgWbRename(uint32_t senderId, std::string name)
    : CWhiteBoardMessage(senderId), m_name(std::move(name)) {}

CMsgWbRename::~CMsgWbRename() = default;

void CMsgWbRename::serialize(Serializer& serializer) {
  CWhiteBoardMessage::serialize(serializer);
  serializer.writeString(m_name);
}

void CMsgWbRename::deserialize(Serializer& serializer) {
  CWhiteBoardMessage::deserialize(serializer);
  serializer.readString(m_name);
}

uint32_t CMsgWbRename::getId() const { return kId; }

int CMsgWbRename::apply(CWhiteBoardDoc& document) {
  document.setName(m_name);
  // Told after setName, so a handler that asks the document gets the name it has now.
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onWbRename(*this);
  return 1;
}

const std::string& CMsgWbRename::getName() const { return m_name; }
