/*
 * Writes and reads an answer whose length depends on its content: the status byte decides whether
 * the nonce fields follow, and the flag among them whether the extra text does.
 */
#include "MCUConnectAck.h"

#include "Serializer.h"

#include <stdexcept>

MCUConnectAck::MCUConnectAck() : m_status(0), m_code(0), m_hasExtra(false) {}

MCUConnectAck::MCUConnectAck(uint8_t status) : m_status(status), m_code(0), m_hasExtra(false) {
  if (status == kNonceStatus) throw std::logic_error("MCUConnectAck : No nounce provided");
}

MCUConnectAck::~MCUConnectAck() = default;

void MCUConnectAck::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeUChar(m_status);
  if (m_status != kNonceStatus) return;
  serializer.writeUChar(m_code).writeBool(m_hasExtra).writeString(m_nonce);
  if (m_hasExtra) serializer.writeString(m_extra);
}

void MCUConnectAck::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readUChar(m_status);
  // With status 0 the body ends here, and the nonce fields keep the values they had before.
  if (m_status != kNonceStatus) return;
  serializer.readUChar(m_code).readBool(m_hasExtra).readString(m_nonce);
  if (m_hasExtra) serializer.readString(m_extra);
}
