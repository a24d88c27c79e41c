#pragma once

#include "PacketManager.h"
#include "ReceiveChunk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The line that logs the first drop of a cause at once.
inline std::string firstDropLine(const std::string& cause, const std::string& source) {
  return "Dropped 1 datagram(s) since the last report: " + cause + " (last from " + source + ")";
}

inline Bytes payloadOf(const MultiplexDatagramPacket& packet) {
  return {packet.getPayload(), packet.getPayload() + packet.getPayloadLength()};
}

// A packet manager whose socket is a list: it records what it is handed and what it sends. Its rings are small
// unless a test asks otherwise.
class RecordingPacketManager : public PacketManager {
 public:
  static constexpr size_t kRingSize = 1 << 20;

  struct Sent {
    Bytes bytes;
    ZenPeerAddress peer;
  };
  struct Control {
    std::shared_ptr<CtrlDatagramPacket> packet;
    ZenPeerAddress sender;
  };

  explicit RecordingPacketManager(bool reorderVideo = true, bool reorderAudio = true, size_t receiveRing = kRingSize,
                                  size_t sendRing = kRingSize)
      : PacketManager(receiveRing, sendRing, reorderVideo, reorderAudio) {}

  // A view of the datagram received into the next chunk of the receive ring.
  MultiplexDatagramPacket intoReceiveRing(const Bytes& datagram) {
    CircularBuffer& ring = getReceiveRing();
    uint8_t* chunk = ring.next();
    if (!datagram.empty()) std::memcpy(chunk, datagram.data(), datagram.size());
    MultiplexDatagramPacket received(chunk, ring.getChunkSize());
    received.setLength(static_cast<uint32_t>(datagram.size()));
    return received;
  }

  // A version-1 fragment (audio when byte 0 says so) received into the next chunk of the receive ring, read as
  // the manager reads it.
  DatagramFragment fragmentInReceiveRing(const Bytes& datagram) {
    const MultiplexDatagramPacket view = intoReceiveRing(datagram);
    DatagramFragment fragment = first_byte::type(datagram[0]) == DatagramType::Audio
                                    ? AudioDatagramPacketV1Fragment::readFragment(view)
                                    : VideoDatagramPacketV1Fragment::readFragment(view);
    fragment.ring = &getReceiveRing();
    return fragment;
  }

  // The datagram as the receiving thread hands it over: received into the next chunk of the receive ring.
  void feed(const Bytes& datagram, const ZenPeerAddress& sender = {}) { receive(intoReceiveRing(datagram), sender); }

  std::vector<Control> control;
  std::vector<std::shared_ptr<VideoDatagramPacket>> video;
  std::vector<std::shared_ptr<AudioDatagramPacket>> audio;
  std::vector<Sent> sent;

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>& packet, const ZenPeerAddress& sender) override {
    control.push_back({packet, sender});
  }
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) override { video.push_back(packet); }
  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) override { audio.push_back(packet); }
  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer) override {
    sent.push_back({datagramOf(*packet), peer});
  }
};

// Version-1 video datagrams as a peer sends them; the payload bytes tell packets and fragments apart.
inline Bytes videoWhole(uint16_t number, const Bytes& payload, uint8_t port = 0) {
  Bytes datagram(4 + payload.size());
  datagram[0] = 0x11;
  datagram[1] = static_cast<uint8_t>(port << 2);
  datagram[2] = static_cast<uint8_t>(number);
  datagram[3] = static_cast<uint8_t>(number >> 8);
  std::copy(payload.begin(), payload.end(), datagram.begin() + 4);
  return datagram;
}

inline Bytes videoFragment(uint16_t number, uint8_t index, bool last, const Bytes& payload, uint8_t port = 0) {
  Bytes datagram(5 + payload.size());
  datagram[0] = last ? 0x19 : 0x1D;
  datagram[1] = static_cast<uint8_t>(port << 2);
  datagram[2] = static_cast<uint8_t>(number);
  datagram[3] = static_cast<uint8_t>(number >> 8);
  datagram[4] = index;
  std::copy(payload.begin(), payload.end(), datagram.begin() + 5);
  return datagram;
}
