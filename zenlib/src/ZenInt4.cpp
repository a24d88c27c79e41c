#include "ZenInt4.h"

#include "ZenHelpers.h"

ZenInt4::~ZenInt4() = default;

std::string ZenInt4::toString() const { return uintToString(static_cast<uint32_t>(value)); }
