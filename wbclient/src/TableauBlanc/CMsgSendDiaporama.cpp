/*
 * Moves a list of 32-bit values and a block of bytes to the listener of a document. Each part is
 * written as a 32-bit count followed by its content. Reading checks each count against the bytes
 * left before allocating for it, and apply only confirms that the id names a slide show before
 * passing the message on.
 */
#include "CMsgSendDiaporama.h"

#include "CListeObjet.h"
#include "CObjetDiaporama.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"
#include "ZenHelpers.h"

#include <optional>

namespace {

[[maybe_unused]] const uint32_t registrationOfCMsgSendDiaporama =
    SerializationMapper<1>::Register<CMsgSendDiaporama>(CMsgSendDiaporama::kId);

// Throws when more bytes are needed than remain. A serializer that reports no remaining count
// skips the comparison.
void requireRemaining(Serializer& serializer, uint64_t needed, const char* what) {
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  if (remaining && needed > *remaining)
    throw SerializerException(formatString("%s of %llu bytes exceeds the %llu bytes that remain", what,
                                           static_cast<unsigned long long>(needed),
                                           static_cast<unsigned long long>(*remaining)));
}

}  // namespace

CMsgSendDiaporama::CMsgSendDiaporama() = default;

CMsgSendDiaporama::CMsgSendDiaporama(uint32_t senderId, uint64_t objectId, std::vector<uint32_t> values,
                                     std::vector<uint8_t> data)
    : CMsgObjet(senderId, objectId), m_values(std::move(values)), m_data(std::move(data)) {}

CMsgSendDiaporama::~CMsgSendDiaporama() = default;

void CMsgSendDiaporama::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeU32(static_cast<uint32_t>(m_values.size()));
  for (uint32_t value : m_values) serializer.writeU32(value);
  serializer.writeU32(static_cast<uint32_t>(m_data.size()));
  // An empty block is its zero length alone; deserialize skips the read in the same case.
  if (!m_data.empty()) serializer.writeBytes(m_data.data(), m_data.size());
}

void CMsgSendDiaporama::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  uint32_t count;
  serializer.readU32(count);
  // The product is formed in 64 bits: a count of 0x40000000 needs 4294967296 bytes, which 32 bits
  // would wrap to 0 and let through.
  requireRemaining(serializer, uint64_t{count} * sizeof(uint32_t), "List of values");
  std::vector<uint32_t> values(count);
  for (uint32_t& value : values) serializer.readU32(value);
  uint32_t length;
  serializer.readU32(length);
  requireRemaining(serializer, length, "Slide-show data");
  std::vector<uint8_t> data(length);
  if (length > 0) serializer.readBytes(data.data(), length);
  // The members change only after both parts were read, so a throw on the way leaves the former
  // values and data together.
  m_values.swap(values);
  m_data.swap(data);
}

uint32_t CMsgSendDiaporama::getId() const { return kId; }

int CMsgSendDiaporama::apply(CWhiteBoardDoc& document) {
  if (!dynamic_cast<CObjetDiaporama*>(document.getObjects().findById(getObjectId()))) return 0;
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onSendDiaporama(*this);
  return 1;
}

const std::vector<uint32_t>& CMsgSendDiaporama::getValues() const { return m_values; }

const std::vector<uint8_t>& CMsgSendDiaporama::getData() const { return m_data; }
