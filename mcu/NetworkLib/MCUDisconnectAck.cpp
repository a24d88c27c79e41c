/*
 * An answer that adds nothing to the inherited sequence number.
 */
#include "MCUDisconnectAck.h"

MCUDisconnectAck::MCUDisconnectAck() = default;

MCUDisconnectAck::~MCUDisconnectAck() = default;
