/*
 * Defines only construction and destruction; the base classes do the rest.
 */
#include "MCUPingAck.h"

MCUPingAck::MCUPingAck() = default;

MCUPingAck::~MCUPingAck() = default;
