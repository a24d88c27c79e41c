/*
 * Defines only construction and destruction; the base classes do the rest.
 */
#include "MCUPresentAck.h"

MCUPresentAck::MCUPresentAck() = default;

MCUPresentAck::~MCUPresentAck() = default;
