/*
 * Puts a 64-bit object id behind the base message fields. Derived messages call these serialize
 * and deserialize first, so the id comes before their own fields.
 */
#include "CMsgObjet.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
// The initialiser is wanted for its side effect, entering the class under kId; nothing reads the
// constant.
[[maybe_unused]] const uint32_t registrationOfCMsgObjet = SerializationMapper<1>::Register<CMsgObjet>(CMsgObjet::kId);
}  // namespace

CMsgObjet::CMsgObjet() = default;

CMsgObjet::CMsgObjet(uint32_t senderId, uint64_t objectId) : CWhiteBoardMessage(senderId), m_objectId(objectId) {}

CMsgObjet::~CMsgObjet() = default;

void CMsgObjet::serialize(Serializer& serializer) {
  CWhiteBoardMessage::serialize(serializer);
  serializer.writeU64(m_objectId);
}

void CMsgObjet::deserialize(Serializer& serializer) {
  CWhiteBoardMessage::deserialize(serializer);
  serializer.readU64(m_objectId);
}

uint32_t CMsgObjet::getId() const { return kId; }

uint64_t CMsgObjet::getObjectId() const { return m_objectId; }

void CMsgObjet::setObjectId(uint64_t objectId) { m_objectId = objectId; }
