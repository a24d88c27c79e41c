/*
 * Carries the answering 16-bit version after the base message's fields; it stays 0 until
 * deserialize runs, as no constructor takes a value.
 */
#include "MCUVersionAck.h"

#include "Serializer.h"

MCUVersionAck::MCUVersionAck() : m_protocolVersion(0) {}

MCUVersionAck::~MCUVersionAck() = default;

void MCUVersionAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeU16(m_protocolVersion);
}

void MCUVersionAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readU16(m_protocolVersion);
}

uint16_t MCUVersionAck::getVersion() const { return m_protocolVersion; }
