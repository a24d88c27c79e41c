#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The answer to a leave notice; no fields of its own.
class MCUDisconnectAck : public SerializableT<11, MCUDisconnectAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUDisconnectAck();
  ~MCUDisconnectAck() override;
};
