/*
 * Adds a brush to the pen that CObjetTrait carries and moves both over the wire, the inherited
 * fields first and the brush last. Reading has to follow the writing order exactly, since nothing
 * written here marks where one field ends.
 */
#include "CObjetCouleur.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetCouleur =
    SerializationMapper<1>::Register<CObjetCouleur>(CObjetCouleur::kType);
}  // namespace

CObjetCouleur::CObjetCouleur() : CObjetTrait("Couleur") {}

CObjetCouleur::CObjetCouleur(const char* className) : CObjetTrait(className) {}

CObjetCouleur::~CObjetCouleur() = default;

void CObjetCouleur::serialize(Serializer& serializer) {
  CObjetTrait::serialize(serializer);
  m_brush.write(serializer);
}

void CObjetCouleur::deserialize(Serializer& serializer) {
  CObjetTrait::deserialize(serializer);
  m_brush.read(serializer);
}

int32_t CObjetCouleur::getType() const { return kType; }

const WbBrush& CObjetCouleur::getBrush() const { return m_brush; }

void CObjetCouleur::setBrush(const WbBrush& brush) { m_brush = brush; }
