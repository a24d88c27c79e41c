/*
 * Sends just the port, as one byte after the base message's fields; unlike MCUSetVideo it carries
 * no participant name.
 */
#include "MCUUnsetVideo.h"

#include "Serializer.h"

MCUUnsetVideo::MCUUnsetVideo() : m_port(0) {}

MCUUnsetVideo::MCUUnsetVideo(uint8_t port) : m_port(port) {}

MCUUnsetVideo::~MCUUnsetVideo() = default;

void MCUUnsetVideo::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeUChar(m_port);
}

void MCUUnsetVideo::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readUChar(m_port);
}
