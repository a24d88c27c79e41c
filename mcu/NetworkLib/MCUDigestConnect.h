#pragma once

#include "MCUDigestConnectAck.h"
#include "MCUMsgAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <string>

// A digest connection handshake that the client never starts but answers; its fields are carried, never
// interpreted.
class MCUDigestConnect
    : public SerializableT<30, MCUDigestConnect, MCUMsgAck<MCUDigestConnectAck>, SerializationMapper<0>> {
 public:
  MCUDigestConnect();
  ~MCUDigestConnect() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  std::string m_firstText;
  std::string m_secondText;
};
