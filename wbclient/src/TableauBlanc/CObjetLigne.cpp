/*
 * Extends a stroked object with two end points, kept in the same coordinates as the position, so a
 * move or resize has to be carried over to them. On the wire they follow the pen.
 */
#include "CObjetLigne.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetLigne =
    SerializationMapper<1>::Register<CObjetLigne>(CObjetLigne::kType);
}  // namespace

CObjetLigne::CObjetLigne() : CObjetTrait("Ligne") {}

CObjetLigne::~CObjetLigne() = default;

void CObjetLigne::serialize(Serializer& serializer) {
  CObjetTrait::serialize(serializer);
  m_ends[0].write(serializer);
  m_ends[1].write(serializer);
}

void CObjetLigne::deserialize(Serializer& serializer) {
  CObjetTrait::deserialize(serializer);
  m_ends[0].read(serializer);
  m_ends[1].read(serializer);
}

int32_t CObjetLigne::getType() const { return kType; }

void CObjetLigne::setPosition(const WbPoint& position) {
  // Taken before m_position changes: moving from (10, 10) to (15, 10) gives (5, 0).
  const WbPoint distance = position - m_position;
  for (WbPoint& end : m_ends) end += distance;
  m_position = position;
}

void CObjetLigne::setSize(const WbSize& size) {
  // Goes first because the loop reads m_size.
  CObjetTrait::setSize(size);
  for (WbPoint& end : m_ends) {
    // With position x 10 and width 50, an end at 30 goes to 60 and one at 10 stays.
    if (end.x > m_position.x) end.x = m_position.x + m_size.width;
    if (end.y > m_position.y) end.y = m_position.y + m_size.height;
  }
}

// The index must be 0 or 1.
const WbPoint& CObjetLigne::getEnd(int index) const { return m_ends[index]; }

void CObjetLigne::setEnds(const WbPoint& first, const WbPoint& second) {
  m_ends[0] = first;
  m_ends[1] = second;
}
