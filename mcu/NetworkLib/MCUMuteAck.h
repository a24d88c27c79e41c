/*
 * Declares an answer holding one boolean, which travels behind the base's sequence number and has
 * no accessor for callers.
 */
#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// The answer to a mute notice.
class MCUMuteAck : public SerializableT<15, MCUMuteAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUMuteAck();
  explicit MCUMuteAck(bool result);
  ~MCUMuteAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  bool m_result;
};
