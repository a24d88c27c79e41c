/*
 * Shifts a set of objects by one shared offset. The offset follows the id list in the stream, and
 * apply adds it to the current position of each object it finds, then tells the listener once.
 */
#include "CMsgMultiMove.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {

[[maybe_unused]] const uint32_t registrationOfCMsgMultiMove =
    SerializationMapper<1>::Register<CMsgMultiMove>(CMsgMultiMove::kId);

// In unsigned arithmetic, which wraps where signed addition would overflow.
int32_t wrappingSum(int32_t value, int32_t offset) {
  // For example 2147483647 plus 1 gives 2147483648 unsigned, which converts to -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(offset));
}

}  // namespace

CMsgMultiMove::CMsgMultiMove() = default;

CMsgMultiMove::CMsgMultiMove(uint32_t senderId, std::set<uint64_t> objectIds, const WbPoint& offset)
    : CMsgMultiObjet(senderId, std::move(objectIds)), m_offset(offset) {}

CMsgMultiMove::~CMsgMultiMove() = default;

void CMsgMultiMove::serialize(Serializer& serializer) {
  CMsgMultiObjet::serialize(serializer);
  m_offset.write(serializer);
}

void CMsgMultiMove::deserialize(Serializer& serializer) {
  CMsgMultiObjet::deserialize(serializer);
  m_offset.read(serializer);
}

uint32_t CMsgMultiMove::getId() const { return kId; }

int CMsgMultiMove::apply(CWhiteBoardDoc& document) {
  for (uint64_t objectId : getObjectIds()) {
    CObjetBase* object = document.getObjects().findById(objectId);
    if (!object) continue;
    const WbPoint& position = object->getPosition();
    // Both sums are worked out before setPosition runs, so it does no harm if the reference points
    // into the object being moved. An object at (10, 20) with an offset of (5, -3) ends at (15,
    // 17).
    object->setPosition({wrappingSum(position.x, m_offset.x), wrappingSum(position.y, m_offset.y)});
  }
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onMultiMove(*this);
  return 1;
}

const WbPoint& CMsgMultiMove::getOffset() const { return m_offset; }
