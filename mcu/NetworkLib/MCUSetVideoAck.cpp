/*
 * Carries one bool after the base message's fields; it starts as false, so a reply that was not
 * read yet does not look like success.
 */
#include "MCUSetVideoAck.h"

#include "Serializer.h"

MCUSetVideoAck::MCUSetVideoAck() : m_result(false) {}

MCUSetVideoAck::~MCUSetVideoAck() = default;

void MCUSetVideoAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_result);
}

void MCUSetVideoAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_result);
}

bool MCUSetVideoAck::getResult() const { return m_result; }
