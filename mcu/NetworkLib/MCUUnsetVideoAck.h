/*
 * Declares the reply that MCUUnsetVideo names as its ack type: a plain message plus one bool,
 * filled by deserialize and read through getResult.
 */
#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// Whether the media server stopped sending the video.
class MCUUnsetVideoAck : public SerializableT<27, MCUUnsetVideoAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUUnsetVideoAck();
  ~MCUUnsetVideoAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  bool getResult() const;

 private:
  bool m_result;
};
