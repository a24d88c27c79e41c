/*
 * A request whose body is the inherited sequence number alone.
 */
#include "MCUDisconnect.h"

MCUDisconnect::MCUDisconnect() = default;

MCUDisconnect::~MCUDisconnect() = default;
