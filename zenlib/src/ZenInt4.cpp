/*
 * Gives the number's decimal text by casting it to unsigned first.
 */
#include "ZenInt4.h"

#include "ZenHelpers.h"

std::string ZenInt4::toString() const { return uintToString(static_cast<uint32_t>(value)); }
