#pragma once

#include <cstdint>
#include <optional>

namespace testing_support {

// A local UDP socket's receive queue as the system shows it (/proc/net/udp, then udp6 for dual-stack sockets).
struct UdpReceiveQueue {
  // Bytes waiting to be read, with the system's overhead.
  uint64_t queued = 0;
  // Datagrams the system dropped for want of room.
  uint64_t drops = 0;
};

// The queue of the socket bound to the port; none where no such socket is listed.
std::optional<UdpReceiveQueue> udpReceiveQueue(uint16_t port);

}  // namespace testing_support
