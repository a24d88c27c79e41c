/*
 * Carries an authentication answer's one status byte, written and read straight after the sequence
 * number that the base handles. Both directions must keep this order.
 */
#include "MCUAuthentifyAck.h"

#include "Serializer.h"

MCUAuthentifyAck::MCUAuthentifyAck() : m_status(0) {}

MCUAuthentifyAck::MCUAuthentifyAck(uint8_t status) : m_status(status) {}

MCUAuthentifyAck::~MCUAuthentifyAck() = default;

void MCUAuthentifyAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeUChar(m_status);
}

void MCUAuthentifyAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readUChar(m_status);
}

uint8_t MCUAuthentifyAck::getStatus() const { return m_status; }
