#pragma once

#include "ZenMsgType.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>

class ZenCancellation;
class ZenPeerAddress;

// An IPv6 address in network byte order.
using ZenIPv6Address = std::array<uint8_t, 16>;

// "No address" values; neither can be stored in an address list, so 255.255.255.255 never can.
constexpr uint32_t ZEN_NO_IPV4 = 0xFFFFFFFF;
inline constexpr ZenIPv6Address ZEN_NO_IPV6 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The IPv4 address (host byte order) that an IPv4-mapped IPv6 address ::ffff:a.b.c.d carries; none for any other.
std::optional<uint32_t> mappedIPv4(const ZenIPv6Address& ipv6);

// Everything known about one host: the name or literal it came from and ordered, duplicate-free lists of
// its IPv4 addresses (host byte order) and IPv6 addresses. Some addresses bring their twin of the other
// family along (127.0.0.1 and ::1, 0.0.0.0 and ::, ::ffff:a.b.c.d and a.b.c.d). As a typed value it
// stands for its first IPv4 address.
class ZenInet : public ZenMsgType {
 public:
  ZenInet();
  explicit ZenInet(uint32_t ipv4);
  explicit ZenInet(const ZenIPv6Address& ipv6);
  // The IPv4 list of the first value and the IPv6 list of the second.
  ZenInet(const ZenInet& ipv4Source, const ZenInet& ipv6Source);
  // Keeps the host and resolves it; blocks during name resolution.
  explicit ZenInet(const std::string& host);
  // Implicit, so that a peer key converts to its address where an address is expected.
  ZenInet(const ZenPeerAddress& peer);
  // Copies keep the source's type code; assignment keeps the target's.
  ZenInet(const ZenInet& other) = default;
  ZenInet(ZenInet&& other) = default;
  ZenInet& operator=(const ZenInet& other) = default;
  ZenInet& operator=(ZenInet&& other) = default;
  ~ZenInet() override;

  std::string toString() const override;

  bool hasIPv4() const { return !ipv4List.empty(); }
  bool hasIPv6() const { return !ipv6List.empty(); }
  bool isValid() const { return hasIPv4() || hasIPv6(); }
  // Any address in 10/8, 172.16/12, 192.168/16 or fc00::/7; loopback and link-local are not private.
  bool isPrivate() const;

  uint32_t getIPv4() const;
  const ZenIPv6Address& getIPv6() const;
  size_t getIPv4Count() const { return ipv4List.size(); }
  size_t getIPv6Count() const { return ipv6List.size(); }
  const std::vector<uint32_t>& getIPv4List() const { return ipv4List; }
  const std::vector<ZenIPv6Address>& getIPv6List() const { return ipv6List; }
  // The address at the index as text; a negative index counts as 0, one beyond the list gives "".
  std::string getIPv4String(int index = 0) const;
  std::string getIPv6String(int index = 0) const;
  const std::string& getHost() const { return host; }

  // Adds the addresses of a literal or name to the value's lists, keeping what they hold; the value's host
  // is not changed. A name that cannot be resolved is logged and adds nothing.
  static void resolve(const std::string& hostText, ZenInet& target);
  // Replaces the host and adds its addresses after those already held.
  void setHost(const std::string& hostText);
  // The same within a bound and a cancellation: a name whose lookup gets no answer within the time-out, or is cut,
  // throws ZenSocketException (ETIMEDOUT, EINTR) and adds nothing. A literal needs no lookup.
  void setHost(const std::string& hostText, int timeoutMs, const ZenCancellation* cancellation);
  void setIPv4List(std::span<const uint32_t> addresses);
  void setIPv6List(std::span<const ZenIPv6Address> addresses);

  // Loads the address of an AF_INET or AF_INET6 socket address and its port; returns the address length,
  // or 0 (logged, nothing changed) for any other family. The host is left alone.
  int fromSockAddress(const sockaddr_storage& address, uint16_t& port);
  // Builds a socket address from the address of the family at the index; throws ZenException when the
  // value has none there. Returns the address length.
  int toSockAddress(sockaddr_storage& address, uint16_t port, bool ipv6, int index = 0) const;

  // Equal when the hosts match, else when the lists of a family both hold addresses match (IPv4 first).
  bool operator==(const ZenInet& other) const;

 protected:
  ZenInet(const ZenInet& other, uint8_t typeCode);

 private:
  // Adds the addresses of an IPv4 or IPv6 literal; false when the text is none.
  static bool addLiteral(const std::string& hostText, ZenInet& target);
  // Adds the addresses the resolver gives for a name: 0, or getaddrinfo's error code.
  static int addNameAddresses(const std::string& hostText, ZenInet& target);
  // Unique adds; the "no address" values are skipped.
  void addIPv4(uint32_t address);
  void addIPv6(const ZenIPv6Address& address);

  std::vector<uint32_t> ipv4List;
  std::vector<ZenIPv6Address> ipv6List;
  std::string host;
};

// The same value under its own type code; as a typed value it stands for its first IPv6 address.
class ZenInet6 : public ZenInet {
 public:
  explicit ZenInet6(const ZenInet& source);
  ~ZenInet6() override;
};
