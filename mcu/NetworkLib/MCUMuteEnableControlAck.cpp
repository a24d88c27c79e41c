/*
 * Carries the verdict and then a list of names, after the sequence number.
 */
#include "MCUMuteEnableControlAck.h"

#include "Serializer.h"

MCUMuteEnableControlAck::MCUMuteEnableControlAck() : m_result(false) {}

MCUMuteEnableControlAck::~MCUMuteEnableControlAck() = default;

void MCUMuteEnableControlAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_result);
  // The list is written whatever the result is, so a reader must consume it after a refusal too.
  writeNameList(serializer, m_users);
}

void MCUMuteEnableControlAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_result);
  readNameList(serializer, m_users);
}

bool MCUMuteEnableControlAck::getResult() const { return m_result; }

const MCUNameList& MCUMuteEnableControlAck::getUsers() const { return m_users; }
