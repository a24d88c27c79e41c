/*
 * Declares a request with a 16-bit count whose reply type, MCUSetNumVideosAck, carries a count
 * too, so the number granted can differ from the number asked.
 */
#pragma once

#include "MCUMsgAck.h"
#include "MCUSetNumVideosAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// Asks for a number of videos.
class MCUSetNumVideos
    : public SerializableT<24, MCUSetNumVideos, MCUMsgAck<MCUSetNumVideosAck>, SerializationMapper<0>> {
 public:
  MCUSetNumVideos();
  explicit MCUSetNumVideos(uint16_t numVideos);
  ~MCUSetNumVideos() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  uint16_t m_numVideos;
};
