#pragma once

#include "MCUMsgAck.h"
#include "MCUUnsetVideoAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// Asks the media server to stop sending video on the client's video port.
class MCUUnsetVideo : public SerializableT<26, MCUUnsetVideo, MCUMsgAck<MCUUnsetVideoAck>, SerializationMapper<0>> {
 public:
  MCUUnsetVideo();
  explicit MCUUnsetVideo(uint8_t port);
  ~MCUUnsetVideo() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  uint8_t m_port;
};
