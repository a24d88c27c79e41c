/*
 * Sends and reads back a single status byte after the sequence number. The status is only stored,
 * and no accessor gives it to callers.
 */
#include "MCUDigestConnectAck.h"

#include "Serializer.h"

MCUDigestConnectAck::MCUDigestConnectAck() : m_status(0) {}

MCUDigestConnectAck::MCUDigestConnectAck(uint8_t status) : m_status(status) {}

MCUDigestConnectAck::~MCUDigestConnectAck() = default;

void MCUDigestConnectAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeUChar(m_status);
}

void MCUDigestConnectAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readUChar(m_status);
}
