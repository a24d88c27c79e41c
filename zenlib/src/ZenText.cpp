/*
 * Defines the text value's destructor out of line, anchoring its vtable in this unit.
 */
#include "ZenText.h"

ZenText::~ZenText() = default;
