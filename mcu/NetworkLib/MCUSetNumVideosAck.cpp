/*
 * Reads and writes the 16-bit count that follows the base message's fields; it stays 0 until
 * deserialize runs, as no constructor takes a value.
 */
#include "MCUSetNumVideosAck.h"

#include "Serializer.h"

MCUSetNumVideosAck::MCUSetNumVideosAck() : m_numVideos(0) {}

MCUSetNumVideosAck::~MCUSetNumVideosAck() = default;

void MCUSetNumVideosAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeU16(m_numVideos);
}

void MCUSetNumVideosAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readU16(m_numVideos);
}

uint16_t MCUSetNumVideosAck::getNumVideos() const { return m_numVideos; }
