/*
 * Carries one boolean result after the sequence number. It is false unless the constructor or a
 * received body sets it.
 */
#include "MCUMuteAck.h"

#include "Serializer.h"

MCUMuteAck::MCUMuteAck() : m_result(false) {}

MCUMuteAck::MCUMuteAck(bool result) : m_result(result) {}

MCUMuteAck::~MCUMuteAck() = default;

void MCUMuteAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_result);
}

void MCUMuteAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_result);
}
