/*
 * Carries the count as an unsigned 16-bit number after the sequence number, so it ranges from 0 to
 * 65535.
 */
#include "MCUGetNumVideosAck.h"

#include "Serializer.h"

MCUGetNumVideosAck::MCUGetNumVideosAck() : m_numVideos(0) {}

MCUGetNumVideosAck::~MCUGetNumVideosAck() = default;

void MCUGetNumVideosAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeU16(m_numVideos);
}

void MCUGetNumVideosAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readU16(m_numVideos);
}
