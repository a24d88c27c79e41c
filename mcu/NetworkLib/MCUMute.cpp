/*
 * Carries one boolean, the microphone's state, after the sequence number; a message built without
 * an argument says unmuted.
 */
#include "MCUMute.h"

#include "Serializer.h"

MCUMute::MCUMute() : m_mute(false) {}

MCUMute::MCUMute(bool mute) : m_mute(mute) {}

MCUMute::~MCUMute() = default;

void MCUMute::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_mute);
}

void MCUMute::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_mute);
}

bool MCUMute::getMute() const { return m_mute; }
