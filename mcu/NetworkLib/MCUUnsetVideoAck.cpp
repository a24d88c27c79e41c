/*
 * Carries one bool after the base message's fields, in the same layout as MCUSetVideoAck; it is
 * false until deserialize has read a value.
 */
#include "MCUUnsetVideoAck.h"

#include "Serializer.h"

MCUUnsetVideoAck::MCUUnsetVideoAck() : m_result(false) {}

MCUUnsetVideoAck::~MCUUnsetVideoAck() = default;

void MCUUnsetVideoAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_result);
}

void MCUUnsetVideoAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_result);
}

bool MCUUnsetVideoAck::getResult() const { return m_result; }
