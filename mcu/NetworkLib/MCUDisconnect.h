#pragma once

#include "MCUDisconnectAck.h"
#include "MCUMsgAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The notice that the client leaves the media server; no fields of its own.
class MCUDisconnect : public SerializableT<10, MCUDisconnect, MCUMsgAck<MCUDisconnectAck>, SerializationMapper<0>> {
 public:
  MCUDisconnect();
  ~MCUDisconnect() override;
};
