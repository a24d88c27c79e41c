/*
 * Registers a participant message that adds no fields, so reading and writing are left to its base
 * class.
 */
#include "CMsgCameraFlash.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgCameraFlash =
    SerializationMapper<1>::Register<CMsgCameraFlash>(CMsgCameraFlash::kId);
}  // namespace

CMsgCameraFlash::CMsgCameraFlash() = default;

CMsgCameraFlash::~CMsgCameraFlash() = default;

uint32_t CMsgCameraFlash::getId() const { return kId; }
