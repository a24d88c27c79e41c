/*
 * Scales the sizes of a set of objects by one factor for width and one for height. The factors
 * follow the id list in the stream; apply refuses the whole message if either is not finite, and
 * otherwise resizes each object it finds.
 */
#include "CMsgMultiRescale.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

#include <cmath>
#include <limits>

namespace {

[[maybe_unused]] const uint32_t registrationOfCMsgMultiRescale =
    SerializationMapper<1>::Register<CMsgMultiRescale>(CMsgMultiRescale::kId);

// A float beyond the 32-bit range has no integer to truncate to.
int32_t scaled(int32_t value, float factor) {
  const double product = factor * static_cast<float>(value);
  // Compared as double, which holds both 32-bit limits exactly. A width of 2000000000 with factor
  // 2 gives 4000000000 and is held at 2147483647.
  if (product >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (product <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  // Drops the fraction towards zero: 5 times 0.5 is 2.5 and gives 2.
  return static_cast<int32_t>(product);
}

}  // namespace

CMsgMultiRescale::CMsgMultiRescale() = default;

CMsgMultiRescale::CMsgMultiRescale(uint32_t senderId, std::set<uint64_t> objectIds, float factorX, float factorY)
    : CMsgMultiObjet(senderId, std::move(objectIds)), m_factorX(factorX), m_factorY(factorY) {}

CMsgMultiRescale::~CMsgMultiRescale() = default;

void CMsgMultiRescale::serialize(Serializer& serializer) {
  CMsgMultiObjet::serialize(serializer);
  serializer.writeFloat(m_factorX).writeFloat(m_factorY);
}

void CMsgMultiRescale::deserialize(Serializer& serializer) {
  CMsgMultiObjet::deserialize(serializer);
  serializer.readFloat(m_factorX).readFloat(m_factorY);
}

uint32_t CMsgMultiRescale::getId() const { return kId; }

int CMsgMultiRescale::apply(CWhiteBoardDoc& document) {
  // Checked before the loop so that no object is resized when one factor is bad. A NaN would also
  // pass both limit tests in scaled and reach its integer cast.
  if (!std::isfinite(m_factorX) || !std::isfinite(m_factorY)) return 0;
  for (uint64_t objectId : getObjectIds()) {
    CObjetBase* object = document.getObjects().findById(objectId);
    if (!object) continue;
    const WbSize& size = object->getSize();
    object->setSize({scaled(size.width, m_factorX), scaled(size.height, m_factorY)});
  }
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onMultiRescale(*this);
  return 1;
}

float CMsgMultiRescale::getFactorX() const { return m_factorX; }

float CMsgMultiRescale::getFactorY() const { return m_factorY; }
