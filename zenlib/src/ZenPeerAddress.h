#pragma once

#include "ZenInet.h"

#include <cstdint>

// Address-and-port key of a datagram peer: one IPv4 address (host byte order, ZEN_NO_IPV4 for none), one
// IPv6 address (ZEN_NO_IPV6 for none) and a port. No ordering is defined.
class ZenPeerAddress {
 public:
  ZenPeerAddress() = default;
  // The first address of each family and the port.
  ZenPeerAddress(const ZenInet& address, uint16_t port);

  uint32_t getIPv4() const { return ipv4; }
  void setIPv4(uint32_t address) { ipv4 = address; }
  const ZenIPv6Address& getIPv6() const { return ipv6; }
  void setIPv6(const ZenIPv6Address& address) { ipv6 = address; }
  uint16_t getPort() const { return port; }
  void setPort(uint16_t value) { port = value; }

  // Same port, and the IPv4 addresses when both keys hold one, else the IPv6 addresses. An IPv6 address
  // of the form ::ffff:a.b.c.d counts as the IPv4 address a.b.c.d, so that a sender seen through a
  // dual-stack socket matches the same sender seen through an IPv4 socket.
  bool operator==(const ZenPeerAddress& other) const;

 private:
  uint32_t ipv4 = ZEN_NO_IPV4;
  ZenIPv6Address ipv6 = ZEN_NO_IPV6;
  uint16_t port = 0;
};
