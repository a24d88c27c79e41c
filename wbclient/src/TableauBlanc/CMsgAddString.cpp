/*
 * Carries a position and a block of text, checks the announced length before making the block, and
 * inserts the text into the object that the id names. The block always has at least its closing 0,
 * which the length and the accessors rely on.
 */
#include "CMsgAddString.h"

#include "CListeObjet.h"
#include "CObjetTexte.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"
#include "ZenHelpers.h"

#include <optional>
#include <string>

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgAddString =
    SerializationMapper<1>::Register<CMsgAddString>(CMsgAddString::kId);
}  // namespace

CMsgAddString::CMsgAddString() = default;

CMsgAddString::~CMsgAddString() = default;

void CMsgAddString::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeU32(m_position);
  serializer.writeU32(getLength());
  // Sends the closing 0 too, so a length of 5 is followed by 6 bytes.
  serializer.writeBytes(m_block.data(), m_block.size());
}

void CMsgAddString::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  uint32_t position;
  uint32_t length;
  serializer.readU32(position).readU32(length);
  // Widened before adding, since a length of 4294967295 would otherwise wrap to 0 and pass the
  // check.
  const uint64_t withZero = uint64_t{length} + 1;
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  // When the medium cannot tell what remains, a fixed maximum limits the allocation instead.
  if (remaining ? withZero > *remaining : length > Serializer::kMaxStringLength)
    throw SerializerException(formatString("Text block of %u bytes exceeds the bytes that remain", length));
  std::vector<char> block(withZero);
  serializer.readBytes(block.data(), withZero);
  block[length] = 0;
  m_block.swap(block);
  m_position = position;
}

uint32_t CMsgAddString::getId() const { return kId; }

int CMsgAddString::apply(CWhiteBoardDoc& document) {
  auto* text = dynamic_cast<CObjetTexte*>(document.getObjects().findById(getObjectId()));
  // The string is built up to the first 0, so the closing 0 is what stops it inside the block.
  if (!text || !text->insertString(m_position, std::string(m_block.data()))) return 0;
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onAddString(*this);
  return 1;
}

std::vector<uint8_t> CMsgAddString::getBlock() const { return {m_block.begin(), m_block.end() - 1}; }

// Cannot wrap below 0, because the block is never empty.
uint32_t CMsgAddString::getLength() const { return static_cast<uint32_t>(m_block.size() - 1); }

uint32_t CMsgAddString::getPosition() const { return m_position; }
