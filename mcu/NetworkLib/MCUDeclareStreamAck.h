#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The answer to a stream declaration: whether the other side accepts the formats.
class MCUDeclareStreamAck : public SerializableT<5, MCUDeclareStreamAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUDeclareStreamAck();
  explicit MCUDeclareStreamAck(bool result);
  ~MCUDeclareStreamAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  bool getResult() const;

 private:
  bool m_result;
};
