/*
 * Declares the reply type that MCUMuteUser names in its MCUMsgAck base: one bool on top of what a
 * plain message carries.
 */
#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The answer to a participant's mute request.
class MCUMuteUserAck : public SerializableT<19, MCUMuteUserAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUMuteUserAck();
  explicit MCUMuteUserAck(bool result);
  ~MCUMuteUserAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  bool m_result;
};
