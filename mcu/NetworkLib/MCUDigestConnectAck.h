/*
 * Declares an answer made of the base's sequence number and one status byte.
 */
#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// The answer to a digest connection handshake.
class MCUDigestConnectAck : public SerializableT<31, MCUDigestConnectAck, MCUMsg, SerializationMapper<0>> {
 public:
  // Sets status 0, the value held until deserialize reads another.
  MCUDigestConnectAck();
  explicit MCUDigestConnectAck(uint8_t status);
  ~MCUDigestConnectAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  uint8_t m_status;
};
