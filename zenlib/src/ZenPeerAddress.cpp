/*
 * Compares datagram peers by port and then by address, with an IPv4-mapped IPv6 address taken as
 * its IPv4 address.
 */
#include "ZenPeerAddress.h"

namespace {

// The key's IPv4 address, or the one its IPv4-mapped IPv6 address carries, or ZEN_NO_IPV4.
uint32_t effectiveIPv4(uint32_t ipv4, const ZenIPv6Address& ipv6) {
  if (ipv4 != ZEN_NO_IPV4) return ipv4;
  return mappedIPv4(ipv6).value_or(ZEN_NO_IPV4);
}

}  // namespace

ZenPeerAddress::ZenPeerAddress(const ZenInet& address, uint16_t portNumber)
    : ipv4(address.getIPv4()), ipv6(address.getIPv6()), port(portNumber) {}

bool ZenPeerAddress::operator==(const ZenPeerAddress& other) const {
  if (port != other.port) return false;
  const uint32_t mine = effectiveIPv4(ipv4, ipv6);
  const uint32_t theirs = effectiveIPv4(other.ipv4, other.ipv6);
  if (mine != ZEN_NO_IPV4 && theirs != ZEN_NO_IPV4) return mine == theirs;
  const bool bothIPv6 = ipv6 != ZEN_NO_IPV6 && other.ipv6 != ZEN_NO_IPV6;
  // Two keys without any address also get here and are equal.
  if (bothIPv6 || (mine == ZEN_NO_IPV4 && theirs == ZEN_NO_IPV4)) return ipv6 == other.ipv6;
  return false;
}
