#pragma once

#include "MCUMsgAck.h"
#include "MCUMuteUserAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <string>

// Asks to mute or unmute the participant user; from the media server, tells that user's new state.
class MCUMuteUser : public SerializableT<18, MCUMuteUser, MCUMsgAck<MCUMuteUserAck>, SerializationMapper<0>> {
 public:
  MCUMuteUser();
  MCUMuteUser(std::string user, bool mute);
  ~MCUMuteUser() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  const std::string& getUser() const;
  bool getMute() const;

 private:
  std::string m_user;
  bool m_mute;
};
