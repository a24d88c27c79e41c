#pragma once

#include "ZenSSLDatagramSocket.h"

#include <cstdint>
#include <vector>

namespace testing_support {

// A DTLS datagram socket on a loopback port with what it delivered.
class DtlsEndpoint {
 public:
  // Receive packets start with this length, so that an untouched length shows.
  static constexpr uint32_t kUntouched = 2047;

  // plainFallback: the socket may fall back to plain UDP although its context trusts roots.
  explicit DtlsEndpoint(ZenSSLContext& context, bool ipv6 = false, bool plainFallback = false);

  // Sends to the port on IPv4 loopback.
  void sendTo(uint16_t peerPort, const std::vector<uint8_t>& payload);

  // Receives one datagram when one comes within a millisecond (else the time-out rules run); false when
  // none came.
  bool poll();

  ZenSSLDatagramSocket socket;
  const uint16_t port;
  std::vector<std::vector<uint8_t>> delivered;
  std::vector<uint32_t> lengths;
};

}  // namespace testing_support
