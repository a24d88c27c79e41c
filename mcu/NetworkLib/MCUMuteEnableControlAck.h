#pragma once

#include "MCUMsg.h"
#include "MCUNameList.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// Whether the media server grants the asked control of muting, and the participants that are muted.
class MCUMuteEnableControlAck : public SerializableT<17, MCUMuteEnableControlAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUMuteEnableControlAck();
  ~MCUMuteEnableControlAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  bool getResult() const;
  const MCUNameList& getUsers() const;

 private:
  bool m_result;
  MCUNameList m_users;
};
