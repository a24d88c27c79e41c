/*
 * Declares an answer whose body is one status byte after the base's sequence number.
 */
#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// The answer to an authentication: status 0 means accepted.
class MCUAuthentifyAck : public SerializableT<3, MCUAuthentifyAck, MCUMsg, SerializationMapper<0>> {
 public:
  // Starts with status 0, which already reads as accepted until deserialize replaces it.
  MCUAuthentifyAck();
  explicit MCUAuthentifyAck(uint8_t status);
  ~MCUAuthentifyAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  uint8_t getStatus() const;

 private:
  uint8_t m_status;
};
