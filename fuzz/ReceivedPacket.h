#pragma once

#include "MultiplexDatagramPacket.h"

#include <optional>

namespace fuzz_support {

// The packet of class Packet over a received datagram, or nothing when the datagram is shorter than its header.
template <class Packet>
std::optional<Packet> packetOf(const MultiplexDatagramPacket& received) {
  try {
    return Packet(received);
  } catch (const DatagramException&) {
    return std::nullopt;
  }
}

}  // namespace fuzz_support
