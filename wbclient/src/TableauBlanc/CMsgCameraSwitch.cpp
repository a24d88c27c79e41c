/*
 * Registers a participant message whose id is its whole content beyond the fields its base class
 * reads and writes.
 */
#include "CMsgCameraSwitch.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgCameraSwitch =
    SerializationMapper<1>::Register<CMsgCameraSwitch>(CMsgCameraSwitch::kId);
}  // namespace

CMsgCameraSwitch::CMsgCameraSwitch() = default;

CMsgCameraSwitch::~CMsgCameraSwitch() = default;

uint32_t CMsgCameraSwitch::getId() const { return kId; }
