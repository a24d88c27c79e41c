/*
 * Carries one 16-bit version number after the base message's fields; a default-built message holds
 * 0 until deserialize replaces it.
 */
#include "MCUVersion.h"

#include "Serializer.h"

MCUVersion::MCUVersion() : m_protocolVersion(0) {}

MCUVersion::MCUVersion(uint16_t protocolVersion) : m_protocolVersion(protocolVersion) {}

MCUVersion::~MCUVersion() = default;

void MCUVersion::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeU16(m_protocolVersion);
}

void MCUVersion::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readU16(m_protocolVersion);
}
