/*
 * Sends the wanted state of all participants as one boolean after the sequence number; the default
 * is to unmute.
 */
#include "MCUMuteAll.h"

#include "Serializer.h"

MCUMuteAll::MCUMuteAll() : m_mute(false) {}

MCUMuteAll::MCUMuteAll(bool mute) : m_mute(mute) {}

MCUMuteAll::~MCUMuteAll() = default;

void MCUMuteAll::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_mute);
}

void MCUMuteAll::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_mute);
}
