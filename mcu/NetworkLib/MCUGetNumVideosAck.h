#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>

// The number of videos, in answer to a query.
class MCUGetNumVideosAck : public SerializableT<23, MCUGetNumVideosAck, MCUMsg, SerializationMapper<0>> {
 public:
  MCUGetNumVideosAck();
  ~MCUGetNumVideosAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  uint16_t m_numVideos;
};
