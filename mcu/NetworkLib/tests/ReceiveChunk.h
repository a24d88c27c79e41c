#pragma once

#include "MultiplexDatagramPacket.h"

#include <cstdint>
#include <cstring>
#include <vector>

// A receive chunk as the packet rings hand it out: 1500 bytes that still hold what an earlier datagram left.
class ReceiveChunk {
 public:
  static constexpr uint8_t kStale = 0xEE;

  ReceiveChunk() : bytes(1500, kStale) {}

  // The chunk after a datagram of these bytes was received into it.
  MultiplexDatagramPacket receive(const std::vector<uint8_t>& datagram) {
    if (!datagram.empty()) std::memcpy(bytes.data(), datagram.data(), datagram.size());
    MultiplexDatagramPacket received(bytes.data(), static_cast<uint32_t>(bytes.size()));
    received.setLength(static_cast<uint32_t>(datagram.size()));
    return received;
  }

  std::vector<uint8_t> front(size_t count) const { return {bytes.begin(), bytes.begin() + count}; }

  std::vector<uint8_t> bytes;
};

// Appends the payload after the header and sets the length, as the send path does.
inline void fillPayload(MultiplexDatagramPacket& packet, const std::vector<uint8_t>& payload) {
  std::memcpy(packet.getPayload(), payload.data(), payload.size());
  packet.setLength(packet.headerLength() + static_cast<uint32_t>(payload.size()));
}

// The bytes a packet would be sent as.
inline std::vector<uint8_t> datagramOf(const MultiplexDatagramPacket& packet) {
  return {packet.getData(), packet.getData() + packet.getLength()};
}
