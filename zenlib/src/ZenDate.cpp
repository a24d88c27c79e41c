/*
 * Formats the date with two-digit fields, so 5, 3, 2019 gives "05/03/2019".
 */
#include "ZenDate.h"

#include "ZenHelpers.h"

std::string ZenDate::toString() const { return formatString("%02hhu/%02hhu/%04hu", day, month, year); }
