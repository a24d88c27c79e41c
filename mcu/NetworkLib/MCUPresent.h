#pragma once

#include "MCUMsgAck.h"
#include "MCUNameList.h"
#include "MCUPresentAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The media server tells that the participants named in users are present (true) or have left (false).
class MCUPresent : public SerializableT<8, MCUPresent, MCUMsgAck<MCUPresentAck>, SerializationMapper<0>> {
 public:
  MCUPresent();
  ~MCUPresent() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  bool getPresent() const;
  const MCUNameList& getUsers() const;

 private:
  MCUNameList m_users;
  bool m_present;
};
