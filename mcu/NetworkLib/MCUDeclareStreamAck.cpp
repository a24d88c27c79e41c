/*
 * Carries one boolean, the verdict on the declared formats, behind the sequence number.
 */
#include "MCUDeclareStreamAck.h"

#include "Serializer.h"

// The verdict starts as a refusal, so an answer nobody filled in does not read as acceptance.
MCUDeclareStreamAck::MCUDeclareStreamAck() : m_result(false) {}

MCUDeclareStreamAck::MCUDeclareStreamAck(bool result) : m_result(result) {}

MCUDeclareStreamAck::~MCUDeclareStreamAck() = default;

void MCUDeclareStreamAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_result);
}

void MCUDeclareStreamAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_result);
}

bool MCUDeclareStreamAck::getResult() const { return m_result; }
