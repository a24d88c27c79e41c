/*
 * Holds the points of a stroke and sends them as a 32-bit count, the points in the order they were
 * added, and one further point outside the count. Only the count tells a reader where the further
 * point begins, so both directions must keep this order.
 */
#include "CObjetStylo.h"

#include "SerializationMapper.h"
#include "Serializer.h"
#include "ZenHelpers.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetStylo =
    SerializationMapper<1>::Register<CObjetStylo>(CObjetStylo::kType);

constexpr uint64_t kPointSize = 8;
}  // namespace

CObjetStylo::CObjetStylo() : CObjetTrait("Stylo") {}

CObjetStylo::~CObjetStylo() = default;

void CObjetStylo::serialize(Serializer& serializer) {
  CObjetTrait::serialize(serializer);
  serializer.writeU32(static_cast<uint32_t>(m_points.size()));
  for (const WbPoint& point : m_points) point.write(serializer);
  m_furtherPoint.write(serializer);
}

void CObjetStylo::deserialize(Serializer& serializer) {
  CObjetTrait::deserialize(serializer);
  uint32_t count;
  serializer.readU32(count);
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  // The product is taken in 64 bits, so a large count can't wrap. With 20 bytes left, 3 points
  // need 24 and the read throws before any point is stored.
  if (remaining && count * kPointSize > *remaining)
    throw SerializerException(formatString("Pen drawing of %u points exceeds the %llu bytes that remain", count,
                                           static_cast<unsigned long long>(*remaining)));
  for (uint32_t index = 0; index < count; ++index) {
    WbPoint point;
    point.read(serializer);
    m_points.push_back(point);
  }
  m_furtherPoint.read(serializer);
}

int32_t CObjetStylo::getType() const { return kType; }

const std::vector<WbPoint>& CObjetStylo::getPoints() const { return m_points; }

void CObjetStylo::addPoint(const WbPoint& point) { m_points.push_back(point); }
