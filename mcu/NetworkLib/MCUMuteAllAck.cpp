/*
 * Carries one boolean result after the sequence number, false until a received body replaces it.
 */
#include "MCUMuteAllAck.h"

#include "Serializer.h"

MCUMuteAllAck::MCUMuteAllAck() : m_result(false) {}

MCUMuteAllAck::~MCUMuteAllAck() = default;

void MCUMuteAllAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_result);
}

void MCUMuteAllAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_result);
}
