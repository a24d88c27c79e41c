/*
 * Carries two texts behind the sequence number; reading must follow the order of writing, because
 * nothing in the body tells one from the other.
 */
#include "MCUDigestConnect.h"

#include "Serializer.h"

MCUDigestConnect::MCUDigestConnect() = default;

MCUDigestConnect::~MCUDigestConnect() = default;

void MCUDigestConnect::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeString(m_firstText).writeString(m_secondText);
}

void MCUDigestConnect::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readString(m_firstText).readString(m_secondText);
}
