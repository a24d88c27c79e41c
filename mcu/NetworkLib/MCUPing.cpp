/*
 * Defines only construction and destruction; the base classes do the rest.
 */
#include "MCUPing.h"

MCUPing::MCUPing() = default;

MCUPing::~MCUPing() = default;
