#pragma once

#include "MCUConnectAck.h"
#include "MCUMsgAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>
#include <string>

// A connection handshake that the client never starts but answers; its fields are carried, never
// interpreted.
class MCUConnect : public SerializableT<28, MCUConnect, MCUMsgAck<MCUConnectAck>, SerializationMapper<0>> {
 public:
  MCUConnect();
  ~MCUConnect() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  std::string m_text;
  uint32_t m_number;
};
