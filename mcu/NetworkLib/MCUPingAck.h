#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The answer to a keep-alive; no fields of its own.
class MCUPingAck : public SerializableT<1, MCUPingAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUPingAck();
  ~MCUPingAck() override;
};
