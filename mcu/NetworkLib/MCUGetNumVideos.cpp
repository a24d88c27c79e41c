/*
 * A query that sends nothing beyond the inherited sequence number.
 */
#include "MCUGetNumVideos.h"

MCUGetNumVideos::MCUGetNumVideos() = default;

MCUGetNumVideos::~MCUGetNumVideos() = default;
