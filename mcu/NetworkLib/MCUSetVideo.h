#pragma once

#include "MCUMsgAck.h"
#include "MCUSetVideoAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>
#include <string>

// Asks the media server to send the video of the participant name on the client's video port (0 to 255).
class MCUSetVideo : public SerializableT<6, MCUSetVideo, MCUMsgAck<MCUSetVideoAck>, SerializationMapper<0>> {
 public:
  MCUSetVideo();
  MCUSetVideo(uint8_t port, std::string name);
  ~MCUSetVideo() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  uint8_t m_port;
  std::string m_name;
};
