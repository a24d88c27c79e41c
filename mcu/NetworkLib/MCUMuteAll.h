#pragma once

#include "MCUMsgAck.h"
#include "MCUMuteAllAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// Asks the media server to mute (true) or unmute (false) all participants.
class MCUMuteAll : public SerializableT<20, MCUMuteAll, MCUMsgAck<MCUMuteAllAck>, SerializationMapper<0>> {
 public:
  MCUMuteAll();
  explicit MCUMuteAll(bool mute);
  ~MCUMuteAll() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  bool m_mute;
};
