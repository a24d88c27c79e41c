/*
 * Carries a single bool after the base message's fields; deserialize must read in the order that
 * serialize writes, or the bytes are misread.
 */
#include "MCUMuteUserAck.h"

#include "Serializer.h"

MCUMuteUserAck::MCUMuteUserAck() : m_result(false) {}

MCUMuteUserAck::MCUMuteUserAck(bool result) : m_result(result) {}

MCUMuteUserAck::~MCUMuteUserAck() = default;

void MCUMuteUserAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_result);
}

void MCUMuteUserAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_result);
}
