/*
 * Holds a set of object ids and moves it through the stream as a 32-bit count followed by 64-bit
 * ids. The messages that act on several objects build on it and put their own fields after the
 * list.
 */
#include "CMsgMultiObjet.h"

#include "SerializationMapper.h"
#include "Serializer.h"
#include "ZenHelpers.h"

#include <optional>

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgMultiObjet =
    SerializationMapper<1>::Register<CMsgMultiObjet>(CMsgMultiObjet::kId);
}  // namespace

CMsgMultiObjet::CMsgMultiObjet() = default;

CMsgMultiObjet::CMsgMultiObjet(uint32_t senderId, std::set<uint64_t> objectIds)
    : CWhiteBoardMessage(senderId), m_objectIds(std::move(objectIds)) {}

CMsgMultiObjet::~CMsgMultiObjet() = default;

void CMsgMultiObjet::serialize(Serializer& serializer) {
  CWhiteBoardMessage::serialize(serializer);
  serializer.writeU32(static_cast<uint32_t>(m_objectIds.size()));
  for (uint64_t objectId : m_objectIds) serializer.writeU64(objectId);
}

void CMsgMultiObjet::deserialize(Serializer& serializer) {
  CWhiteBoardMessage::deserialize(serializer);
  uint32_t count;
  serializer.readU32(count);
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  // The count is widened to 64 bits so that the product cannot wrap: 536870912 ids need 4294967296
  // bytes, which would be 0 in 32 bits. Without a known remainder this test is skipped.
  if (remaining && uint64_t{count} * sizeof(uint64_t) > *remaining)
    throw SerializerException(formatString("List of %u object ids exceeds the %llu bytes that remain", count,
                                           static_cast<unsigned long long>(*remaining)));
  // Filled apart and swapped in at the end, so a read that throws halfway leaves the earlier ids
  // in place.
  std::set<uint64_t> objectIds;
  for (uint32_t index = 0; index < count; ++index) {
    uint64_t objectId;
    serializer.readU64(objectId);
    objectIds.insert(objectId);
  }
  m_objectIds.swap(objectIds);
}

uint32_t CMsgMultiObjet::getId() const { return kId; }

const std::set<uint64_t>& CMsgMultiObjet::getObjectIds() const { return m_objectIds; }
