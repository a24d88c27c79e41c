#pragma once

#include "MCUGetNumVideosAck.h"
#include "MCUMsgAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

// A query of the number of videos; the client never sends it. No fields of its own.
class MCUGetNumVideos
    : public SerializableT<22, MCUGetNumVideos, MCUMsgAck<MCUGetNumVideosAck>, SerializationMapper<0>> {
 public:
  MCUGetNumVideos();
  ~MCUGetNumVideos() override;
};
