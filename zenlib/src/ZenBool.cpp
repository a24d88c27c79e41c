/*
 * Gives the text form: a byte of 2 prints "true".
 */
#include "ZenBool.h"

std::string ZenBool::toString() const { return isTrue() ? "true" : "false"; }
