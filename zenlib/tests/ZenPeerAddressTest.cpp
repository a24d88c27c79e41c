/*
 * Pins down when two peer keys, each a port with an optional IPv4 and an optional IPv6 address,
 * count as the same peer. A table covers the combinations of present, missing and IPv4-mapped
 * addresses in both orders. The last test then takes a mapped address from real loopback traffic:
 * an IPv4 socket sends to a dual-stack one, and the address the receiver saw must equal the one
 * the sender reports for itself.
 */
#include "ZenPeerAddress.h"

#include "SocketTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testing_support::v4;
using testing_support::v6;

// (port, IPv4 text or null, IPv6 text or null)
ZenPeerAddress key(uint16_t port, const char* ipv4, const char* ipv6) {
  // An address passed as null is never set, so that half keeps the "none" value of a default key.
  ZenPeerAddress result;
  result.setPort(port);
  if (ipv4) result.setIPv4(v4(ipv4));
  if (ipv6) result.setIPv6(v6(ipv6));
  return result;
}

// Closes a descriptor when the test ends, however it ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TEST(ZenPeerAddress, DefaultAndFromAddress) {
  const ZenPeerAddress empty;
  EXPECT_EQ(empty.getIPv4(), ZEN_NO_IPV4);
  EXPECT_EQ(empty.getIPv6(), ZEN_NO_IPV6);
  EXPECT_EQ(empty.getPort(), 0);

  ZenInet address(v6("::1"));  // brings 127.0.0.1 along
  address.setIPv6List(std::vector<ZenIPv6Address>{v6("2001:db8::1"), v6("2001:db8::2")});
  const ZenPeerAddress fromAddress(address, 5004);
  EXPECT_EQ(fromAddress.getIPv4(), 0x7F000001u);
  // Of the two listed IPv6 addresses the key takes the first.
  EXPECT_EQ(fromAddress.getIPv6(), v6("2001:db8::1"));
  EXPECT_EQ(fromAddress.getPort(), 5004);

  const ZenPeerAddress fromEmpty(ZenInet(), 1);
  EXPECT_EQ(fromEmpty.getIPv4(), ZEN_NO_IPV4);
  EXPECT_EQ(fromEmpty.getIPv6(), ZEN_NO_IPV6);

  // The setter copies: changing the source afterwards leaves the key alone.
  ZenIPv6Address source = v6("fd00::1");
  ZenPeerAddress copied;
  copied.setIPv6(source);
  // Changes the last byte only, turning the source into fd00::9.
  source[15] = 9;
  EXPECT_EQ(copied.getIPv6(), v6("fd00::1"));
}

TEST(ZenPeerAddress, EqualityMatrix) {
  struct Case {
    const char* label;
    ZenPeerAddress left;
    ZenPeerAddress right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same IPv4, other IPv6", key(5000, "10.0.0.1", "2001:db8::1"), key(5000, "10.0.0.1", "2001:db8::2"), true},
      {"same IPv4, one IPv6 missing", key(5000, "10.0.0.1", "2001:db8::1"), key(5000, "10.0.0.1", nullptr), true},
      {"other IPv4, same IPv6", key(5000, "10.0.0.1", "2001:db8::1"), key(5000, "10.0.0.2", "2001:db8::1"), false},
      {"one IPv4 missing, same IPv6", key(5000, nullptr, "2001:db8::1"), key(5000, "10.0.0.1", "2001:db8::1"), true},
      {"one IPv4 missing, other IPv6", key(5000, nullptr, "2001:db8::1"), key(5000, "10.0.0.1", "2001:db8::2"), false},
      {"nothing against IPv4 only", key(5000, nullptr, nullptr), key(5000, "10.0.0.1", nullptr), false},
      {"IPv6 only against IPv4 only", key(5000, nullptr, "2001:db8::1"), key(5000, "10.0.0.1", nullptr), false},
      {"same IPv6 only", key(5000, nullptr, "2001:db8::1"), key(5000, nullptr, "2001:db8::1"), true},
      {"other IPv6 only", key(5000, nullptr, "2001:db8::1"), key(5000, nullptr, "2001:db8::2"), false},
      {"IPv6 only against nothing", key(5000, nullptr, "2001:db8::1"), key(5000, nullptr, nullptr), false},
      {"both empty", key(5000, nullptr, nullptr), key(5000, nullptr, nullptr), true},
      {"default keys", ZenPeerAddress(), ZenPeerAddress(), true},
      {"only the port differs", key(5000, "10.0.0.1", "2001:db8::1"), key(5001, "10.0.0.1", "2001:db8::1"), false},
      {"empty, ports differ", key(5000, nullptr, nullptr), key(5001, nullptr, nullptr), false},
      // A dual-stack socket reports IPv4 senders in the mapped form.
      {"IPv4 against its mapped form", key(5000, "10.0.0.1", nullptr), key(5000, nullptr, "::ffff:10.0.0.1"), true},
      {"IPv4 against another mapped address", key(5000, "10.0.0.1", nullptr), key(5000, nullptr, "::ffff:10.0.0.2"),
       false},
      {"mapped form, ports differ", key(5000, "10.0.0.1", nullptr), key(5001, nullptr, "::ffff:10.0.0.1"), false},
      {"mapped against twin-filled key", key(5000, "10.0.0.1", "::ffff:10.0.0.1"), key(5000, nullptr, "::ffff:10.0.0.1"),
       true},
      {"mapped against nothing", key(5000, nullptr, "::ffff:10.0.0.1"), key(5000, nullptr, nullptr), false},
      {"compatible form is not mapped", key(5000, "10.0.0.1", nullptr), key(5000, nullptr, "::10.0.0.1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.label;
    // Swapped as well, because the missing or mapped half may be on either side.
    EXPECT_EQ(c.right == c.left, c.equal) << c.label << " (swapped)";
    EXPECT_EQ(c.left != c.right, !c.equal) << c.label;
  }
}

TEST(ZenPeerAddress, SenderThroughDualStackSocketMatchesItsIPv4Key) {
  Descriptor receiver{::socket(AF_INET6, SOCK_DGRAM, 0)};
  ASSERT_GE(receiver.fd, 0);
  const int off = 0;
  // With this option on, the IPv6 socket would not receive IPv4 datagrams; the system default can
  // vary, so it is turned off explicitly.
  ASSERT_EQ(::setsockopt(receiver.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)), 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  // The zeroed address means every interface and a port chosen by the system, which getsockname
  // then reveals.
  ASSERT_EQ(::bind(receiver.fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof(bound);
  ASSERT_EQ(::getsockname(receiver.fd, reinterpret_cast<sockaddr*>(&bound), &boundLength), 0);

  Descriptor sender{::socket(AF_INET, SOCK_DGRAM, 0)};
  ASSERT_GE(sender.fd, 0);
  sockaddr_storage senderAddress;
  ZenInet(0x7F000001u).toSockAddress(senderAddress, 0, false);
  ASSERT_EQ(::bind(sender.fd, reinterpret_cast<sockaddr*>(&senderAddress), sizeof(sockaddr_in)), 0);
  sockaddr_storage target;
  // The port comes back in network byte order, hence ntohs before it is passed on.
  ZenInet(0x7F000001u).toSockAddress(target, ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port), false);
  ASSERT_EQ(::sendto(sender.fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof(sockaddr_in)), 1);

  sockaddr_storage source{};
  socklen_t sourceLength = sizeof(source);
  char byte = 0;
  ASSERT_EQ(::recvfrom(receiver.fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&source), &sourceLength), 1);
  // An IPv6 family for an IPv4 sender shows that the mapped form is really in play here.
  ASSERT_EQ(source.ss_family, AF_INET6);

  // The sender as the IPv4 socket knows itself, and as the dual-stack receiver saw it.
  socklen_t senderLength = sizeof(senderAddress);
  ASSERT_EQ(::getsockname(sender.fd, reinterpret_cast<sockaddr*>(&senderAddress), &senderLength), 0);
  ZenInet ipv4Form;
  uint16_t ipv4Port = 0;
  // 16 is the size of a sockaddr_in; the 28 expected below is that of a sockaddr_in6.
  ASSERT_EQ(ipv4Form.fromSockAddress(senderAddress, ipv4Port), 16);
  ZenInet mappedForm;
  uint16_t mappedPort = 0;
  ASSERT_EQ(mappedForm.fromSockAddress(source, mappedPort), 28);
  EXPECT_EQ(mappedForm.getIPv6String(), "::ffff:" + ipv4Form.getIPv4String());

  ZenPeerAddress seen(mappedForm, mappedPort);
  ZenPeerAddress expected(ipv4Form, ipv4Port);
  EXPECT_TRUE(seen == expected);
  ZenPeerAddress bareMapped;
  // Only the IPv6 half is filled, so this match has to come from recognising the mapped form,
  // whatever IPv4 address the conversion may have supplied above.
  bareMapped.setIPv6(mappedForm.getIPv6());
  bareMapped.setPort(mappedPort);
  EXPECT_TRUE(bareMapped == expected);
}
