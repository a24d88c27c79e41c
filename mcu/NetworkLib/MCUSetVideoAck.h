/*
 * Declares the reply that MCUSetVideo names as its ack type: a plain message plus one bool, filled
 * by deserialize and read through getResult.
 */
#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// Whether the media server sends the asked video.
class MCUSetVideoAck : public SerializableT<7, MCUSetVideoAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUSetVideoAck();
  ~MCUSetVideoAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  bool getResult() const;

 private:
  bool m_result;
};
