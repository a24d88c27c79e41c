/*
 * Adds one 16-bit count, 0 to 65535, after the base message's fields; a default-built message
 * holds 0 until deserialize fills it.
 */
#include "MCUSetNumVideos.h"

#include "Serializer.h"

MCUSetNumVideos::MCUSetNumVideos() : m_numVideos(0) {}

MCUSetNumVideos::MCUSetNumVideos(uint16_t numVideos) : m_numVideos(numVideos) {}

MCUSetNumVideos::~MCUSetNumVideos() = default;

void MCUSetNumVideos::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeU16(m_numVideos);
}

void MCUSetNumVideos::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readU16(m_numVideos);
}
