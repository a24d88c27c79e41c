/*
 * Registers an object type that adds no fields, so CObjetBase does its reading and writing
 * unchanged.
 */
#include "CObjetMain.h"

#include "SerializationMapper.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetMain =
    SerializationMapper<1>::Register<CObjetMain>(CObjetMain::kType);
}  // namespace

CObjetMain::CObjetMain() : CObjetBase("Main") {}

CObjetMain::~CObjetMain() = default;

int32_t CObjetMain::getType() const { return kType; }
