/*
 * Carries one boolean after the sequence number, telling a request for control from its release.
 * Serializing leaves the field untouched, so getEnable still answers after sending.
 */
#include "MCUMuteEnableControl.h"

#include "Serializer.h"

MCUMuteEnableControl::MCUMuteEnableControl() : m_enable(false) {}

MCUMuteEnableControl::MCUMuteEnableControl(bool enable) : m_enable(enable) {}

MCUMuteEnableControl::~MCUMuteEnableControl() = default;

void MCUMuteEnableControl::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_enable);
}

void MCUMuteEnableControl::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_enable);
}

bool MCUMuteEnableControl::getEnable() const { return m_enable; }
