#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testing_support {

struct Datagram {
  uint16_t port;
  std::vector<uint8_t> bytes;
};

// A plain, non-blocking UDP socket on IPv4 loopback: a peer without our socket classes.
class RawUdpPeer {
 public:
  RawUdpPeer();
  ~RawUdpPeer();
  RawUdpPeer(const RawUdpPeer&) = delete;
  RawUdpPeer& operator=(const RawUdpPeer&) = delete;

  uint16_t port() const { return ownPort; }

  void sendTo(uint16_t port, const std::vector<uint8_t>& bytes) const;
  // The next datagram if one is there.
  std::optional<Datagram> take() const;
  // The next datagram, waiting for it as long as the test kit's patience.
  std::optional<Datagram> wait() const;

 private:
  int descriptor = -1;
  uint16_t ownPort = 0;
};

}  // namespace testing_support
