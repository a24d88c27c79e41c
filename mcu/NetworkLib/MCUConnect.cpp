/*
 * Moves the handshake's text and then its number through the serializer, after the base's sequence
 * number, in both directions alike.
 */
#include "MCUConnect.h"

#include "Serializer.h"

MCUConnect::MCUConnect() : m_number(0) {}

MCUConnect::~MCUConnect() = default;

void MCUConnect::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeString(m_text).writeU32(m_number);
}

void MCUConnect::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readString(m_text).readU32(m_number);
}
