/*
 * Declares the reply that MCUVersion names as its ack type: a plain message plus a 16-bit version,
 * filled by deserialize and read through getVersion.
 */
#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// The media server's protocol version.
class MCUVersionAck : public SerializableT<13, MCUVersionAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUVersionAck();
  ~MCUVersionAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  uint16_t getVersion() const;

 private:
  uint16_t m_protocolVersion;
};
