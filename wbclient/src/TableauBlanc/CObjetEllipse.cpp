/*
 * Registers the ellipse under its type and leaves the reading and writing of pen and brush to
 * CObjetCouleur.
 */
#include "CObjetEllipse.h"

#include "SerializationMapper.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetEllipse =
    SerializationMapper<1>::Register<CObjetEllipse>(CObjetEllipse::kType);
}  // namespace

CObjetEllipse::CObjetEllipse() : CObjetCouleur("Ellipse") {}

CObjetEllipse::~CObjetEllipse() = default;

int32_t CObjetEllipse::getType() const { return kType; }
