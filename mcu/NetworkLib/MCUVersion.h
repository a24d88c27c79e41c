/*
 * Declares the request whose ack type, MCUVersionAck, brings back a version of its own, so each
 * side can state a number instead of a plain yes or no.
 */
#pragma once

#include "MCUMsgAck.h"
#include "MCUVersionAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// Offers the client's protocol version to the media server.
class MCUVersion : public SerializableT<12, MCUVersion, MCUMsgAck<MCUVersionAck>, SerializationMapper<0>> {
 public:
  MCUVersion();
  explicit MCUVersion(uint16_t protocolVersion);
  ~MCUVersion() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  uint16_t m_protocolVersion;
};
