#pragma once

#include "RawUdpPeer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testing_support {

// A UDP forwarder on loopback between two endpoints A and B, which see it as their peer: what A sends to its
// A-facing port goes to B from its B-facing port, and back. It keeps every datagram it saw and drops those the
// drop rule picks.
class DroppingRelay {
 public:
  using Bytes = std::vector<uint8_t>;

  struct Seen {
    bool fromA;
    Bytes bytes;
    bool dropped;
  };

  DroppingRelay(uint16_t aPort, uint16_t bPort) : aPort(aPort), bPort(bPort) {}

  uint16_t portForA() const { return facingA.port(); }
  uint16_t portForB() const { return facingB.port(); }

  // Passes on what came; returns how many datagrams it took.
  size_t forward();

  // A datagram to A that seems to come from B.
  void injectToA(const Bytes& bytes) const { facingA.sendTo(aPort, bytes); }

  // The preambles seen from one side, in order.
  std::vector<Bytes> preamblesFrom(bool fromA) const;
  size_t droppedFrom(bool fromA) const;
  // Whether any datagram held one of the payloads in clear.
  bool sawAnyOf(const std::vector<Bytes>& payloads) const;

  std::function<bool(bool fromA, const Bytes&)> drop;
  std::vector<Seen> seen;

 private:
  void pass(bool fromA, const Bytes& bytes);

  const uint16_t aPort;
  const uint16_t bPort;
  RawUdpPeer facingA;
  RawUdpPeer facingB;
};

}  // namespace testing_support
