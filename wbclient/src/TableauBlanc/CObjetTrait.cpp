/*
 * Puts a pen after the base fields on the wire and reads it back from the same place. Derived
 * objects call these two methods before handling their own fields, so a change to the order here
 * shifts everything that follows in them.
 */
#include "CObjetTrait.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetTrait =
    SerializationMapper<1>::Register<CObjetTrait>(CObjetTrait::kType);
}  // namespace

CObjetTrait::CObjetTrait() : CObjetBase("Trait") {}

CObjetTrait::CObjetTrait(const char* className) : CObjetBase(className) {}

CObjetTrait::~CObjetTrait() = default;

void CObjetTrait::serialize(Serializer& serializer) {
  CObjetBase::serialize(serializer);
  m_pen.write(serializer);
}

void CObjetTrait::deserialize(Serializer& serializer) {
  CObjetBase::deserialize(serializer);
  m_pen.read(serializer);
}

int32_t CObjetTrait::getType() const { return kType; }

const WbPen& CObjetTrait::getPen() const { return m_pen; }

void CObjetTrait::setPen(const WbPen& pen) { m_pen = pen; }
