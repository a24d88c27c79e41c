#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The answer to a presence notice; no fields of its own.
class MCUPresentAck : public SerializableT<9, MCUPresentAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUPresentAck();
  ~MCUPresentAck() override;
};
