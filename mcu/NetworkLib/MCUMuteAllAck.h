#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The answer to a request to mute all participants.
class MCUMuteAllAck : public SerializableT<21, MCUMuteAllAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUMuteAllAck();
  ~MCUMuteAllAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  bool m_result;
};
