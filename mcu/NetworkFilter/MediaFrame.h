#pragma once

#include "AudioDatagramPacket.h"
#include "VideoDatagramPacket.h"

#include <cstdint>
#include <vector>

// One received media packet as an output pin queues it: its header fields and a copy of its payload. The packet
// itself lies in the receive ring, which may come back to its bytes while the frame waits for the pin's thread.
struct MediaFrame {
  uint32_t number = 0;
  // The whole datagram's length, header included.
  uint32_t datagramLength = 0;
  bool keyFrame = false;
  bool flag1 = false;
  bool flag2 = false;
  std::vector<uint8_t> payload;

  static MediaFrame of(const AudioDatagramPacket& packet) {
    MediaFrame frame;
    frame.copyCommon(packet);
    return frame;
  }
  static MediaFrame of(const VideoDatagramPacket& packet) {
    MediaFrame frame;
    frame.copyCommon(packet);
    frame.keyFrame = packet.isKeyFrame();
    frame.flag1 = packet.getFlag1();
    frame.flag2 = packet.getFlag2();
    return frame;
  }

 private:
  void copyCommon(const MultiplexDatagramPacket& packet) {
    number = packet.getNumber();
    datagramLength = packet.getLength();
    payload.assign(packet.getPayload(), packet.getPayload() + packet.getPayloadLength());
  }
};
