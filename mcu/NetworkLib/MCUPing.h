#pragma once

#include "MCUMsgAck.h"
#include "MCUPingAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The keep-alive request; no fields of its own.
class MCUPing : public SerializableT<0, MCUPing, MCUMsgAck<MCUPingAck>, SerializationMapper<0>> {
 public:
  MCUPing();
  ~MCUPing() override;
};
