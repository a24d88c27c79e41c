#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// The number of videos that the media server grants; the client keeps exactly that many outputs.
class MCUSetNumVideosAck : public SerializableT<25, MCUSetNumVideosAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUSetNumVideosAck();
  ~MCUSetNumVideosAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  uint16_t getNumVideos() const;

 private:
  uint16_t m_numVideos;
};
