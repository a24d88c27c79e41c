#pragma once

#include "MCUMsgAck.h"
#include "MCUMuteAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// From the client, the state of its own microphone; from the media server, the state imposed on the client
// (true: muted).
class MCUMute : public SerializableT<14, MCUMute, MCUMsgAck<MCUMuteAck>, SerializationMapper<0>> {
 public:
  MCUMute();
  explicit MCUMute(bool mute);
  ~MCUMute() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  bool getMute() const;

 private:
  bool m_mute;
};
