/*
 * Writes the port as one byte and then the name as a string, after the base message's fields;
 * deserialize reads them back in that order.
 */
#include "MCUSetVideo.h"

#include "Serializer.h"

#include <utility>

MCUSetVideo::MCUSetVideo() : m_port(0) {}

MCUSetVideo::MCUSetVideo(uint8_t port, std::string name) : m_port(port), m_name(std::move(name)) {}

MCUSetVideo::~MCUSetVideo() = default;

void MCUSetVideo::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeUChar(m_port).writeString(m_name);
}

void MCUSetVideo::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readUChar(m_port).readString(m_name);
}
