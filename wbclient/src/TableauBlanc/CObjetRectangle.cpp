/*
 * Adds one flag byte after the pen and brush of CObjetCouleur, written and read in that same
 * place. The flag starts at 0 and changes only through deserialize, as the class has a getter but
 * no setter.
 */
#include "CObjetRectangle.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetRectangle =
    SerializationMapper<1>::Register<CObjetRectangle>(CObjetRectangle::kType);
}  // namespace

CObjetRectangle::CObjetRectangle() : CObjetCouleur("Rectangle") {}

CObjetRectangle::~CObjetRectangle() = default;

void CObjetRectangle::serialize(Serializer& serializer) {
  CObjetCouleur::serialize(serializer);
  serializer.writeUChar(m_flag);
}

void CObjetRectangle::deserialize(Serializer& serializer) {
  CObjetCouleur::deserialize(serializer);
  serializer.readUChar(m_flag);
}

int32_t CObjetRectangle::getType() const { return kType; }

uint8_t CObjetRectangle::getFlag() const { return m_flag; }
