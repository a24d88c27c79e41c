/*
 * Pins how a ZenInet fills, compares and converts its host name and its two address lists.
 * Addresses enter as numbers, literal or looked-up hosts, peer keys, whole lists or socket
 * addresses, and the tests fix which of these ways also add a twin, the matching address of the
 * other family. The expected lists are built by the small helpers at the top, mostly without any
 * lookup. The last tests hold the resolver back to check that a bounded lookup gives up at its
 * time limit or when cancelled, and leaves the value unchanged.
 */
#include "ZenInet.h"

#include "HeldNameLookup.h"
#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "ZenCancellation.h"
#include "ZenException.h"
#include "ZenPeerAddress.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace {

using testing_support::LogCapture;
using testing_support::v4;
using testing_support::v6;

std::vector<uint32_t> v4s(std::initializer_list<const char*> texts) {
  std::vector<uint32_t> list;
  for (const char* text : texts) list.push_back(v4(text));
  return list;
}

std::vector<ZenIPv6Address> v6s(std::initializer_list<const char*> texts) {
  std::vector<ZenIPv6Address> list;
  for (const char* text : texts) list.push_back(v6(text));
  return list;
}

// A value with the given lists and no host.
ZenInet inetOf(std::initializer_list<const char*> ipv4, std::initializer_list<const char*> ipv6) {
  // Lists set this way get no twins: a mapped IPv6 address passed here leaves the IPv4 list empty,
  // which the text and socket address tests rely on.
  return testing_support::addresses(v4s(ipv4), v6s(ipv6));
}

sockaddr_storage ipv4SockAddress(const char* text, uint16_t port) {
  sockaddr_storage storage{};
  auto& address = reinterpret_cast<sockaddr_in&>(storage);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(v4(text));
  return storage;
}

sockaddr_storage ipv6SockAddress(const char* text, uint16_t port) {
  sockaddr_storage storage{};
  auto& address = reinterpret_cast<sockaddr_in6&>(storage);
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  const ZenIPv6Address bytes = v6(text);
  std::memcpy(&address.sin6_addr, bytes.data(), bytes.size());
  return storage;
}

struct ListCase {
  const char* label;
  ZenInet value;
  std::vector<uint32_t> ipv4;
  std::vector<ZenIPv6Address> ipv6;
};

// Checks every accessor against the two lists, so that counts, flags and first addresses cannot
// drift from them. With an empty list the first address is the ZEN_NO value of that family.
void expectLists(const std::vector<ListCase>& cases) {
  for (const ListCase& c : cases) {
    EXPECT_EQ(c.value.getIPv4List(), c.ipv4) << c.label;
    EXPECT_EQ(c.value.getIPv6List(), c.ipv6) << c.label;
    EXPECT_EQ(c.value.getIPv4Count(), c.ipv4.size()) << c.label;
    EXPECT_EQ(c.value.getIPv6Count(), c.ipv6.size()) << c.label;
    EXPECT_EQ(c.value.hasIPv4(), !c.ipv4.empty()) << c.label;
    EXPECT_EQ(c.value.hasIPv6(), !c.ipv6.empty()) << c.label;
    EXPECT_EQ(c.value.isValid(), !c.ipv4.empty() || !c.ipv6.empty()) << c.label;
    EXPECT_EQ(c.value.getIPv4(), c.ipv4.empty() ? ZEN_NO_IPV4 : c.ipv4.front()) << c.label;
    EXPECT_EQ(c.value.getIPv6(), c.ipv6.empty() ? ZEN_NO_IPV6 : c.ipv6.front()) << c.label;
  }
}

}  // namespace

TEST(ZenInet, NumericConstructorsAddTwins) {
  expectLists({
      {"empty", ZenInet(), {}, {}},
      {"no IPv4", ZenInet(ZEN_NO_IPV4), {}, {}},
      {"0.0.0.0", ZenInet(0u), v4s({"0.0.0.0"}), v6s({"::"})},
      {"127.0.0.1", ZenInet(0x7F000001u), v4s({"127.0.0.1"}), v6s({"::1"})},
      {"10.0.0.1", ZenInet(v4("10.0.0.1")), v4s({"10.0.0.1"}), {}},
      {"no IPv6", ZenInet(ZEN_NO_IPV6), {}, {}},
      {"::", ZenInet(v6("::")), v4s({"0.0.0.0"}), v6s({"::"})},
      {"::1", ZenInet(v6("::1")), v4s({"127.0.0.1"}), v6s({"::1"})},
      {"mapped", ZenInet(v6("::ffff:192.168.1.2")), v4s({"192.168.1.2"}), v6s({"::ffff:192.168.1.2"})},
      {"mapped all-ones", ZenInet(v6("::ffff:255.255.255.255")), {}, v6s({"::ffff:255.255.255.255"})},
      {"compatible", ZenInet(v6("::10.1.2.3")), v4s({"10.1.2.3"}), v6s({"::10.1.2.3"})},
      {"compatible all-ones", ZenInet(v6("::255.255.255.255")), {}, v6s({"::255.255.255.255"})},
      {"neither mapped nor compatible", ZenInet(v6("::1:10.1.2.3")), {}, v6s({"::1:10.1.2.3"})},
      {"global", ZenInet(v6("2001:db8::1")), {}, v6s({"2001:db8::1"})},
  });
}

TEST(ZenInet, LiteralHostsResolveWithTwinsAndKeepTheHost) {
  expectLists({
      {"all-ones", ZenInet(std::string("255.255.255.255")), {}, {}},
      {"0.0.0.0", ZenInet(std::string("0.0.0.0")), v4s({"0.0.0.0"}), v6s({"::"})},
      {"127.0.0.1", ZenInet(std::string("127.0.0.1")), v4s({"127.0.0.1"}), v6s({"::1"})},
      {"10.1.2.3", ZenInet(std::string("10.1.2.3")), v4s({"10.1.2.3"}), {}},
      {"::1", ZenInet(std::string("::1")), v4s({"127.0.0.1"}), v6s({"::1"})},
      {"mapped", ZenInet(std::string("::ffff:192.168.1.2")), v4s({"192.168.1.2"}), v6s({"::ffff:192.168.1.2"})},
      {"global", ZenInet(std::string("2001:db8::5")), {}, v6s({"2001:db8::5"})},
  });

  // All-ones is the value that stands for no IPv4 address, so nothing is added to the list. The
  // host text is kept all the same, and toString still has something to show.
  ZenInet allOnes(std::string("255.255.255.255"));
  EXPECT_EQ(allOnes.getHost(), "255.255.255.255");
  EXPECT_EQ(allOnes.toString(), "255.255.255.255");
  EXPECT_FALSE(allOnes.isValid());
  EXPECT_EQ(ZenInet(std::string("::1")).toString(), "::1");
}

TEST(ZenInet, LocalhostResolvesOnceWithoutTwins) {
  ZenInet local(std::string("localhost"));
  EXPECT_EQ(local.getHost(), "localhost");
  // The resolver answers once per socket type; each address is kept once.
  EXPECT_EQ(std::count(local.getIPv4List().begin(), local.getIPv4List().end(), 0x7F000001u), 1);
  // The machine may offer no IPv6 address for localhost, in which case this loop checks nothing;
  // the IPv4 loopback address is required.
  for (const ZenIPv6Address& address : local.getIPv6List())
    EXPECT_EQ(std::count(local.getIPv6List().begin(), local.getIPv6List().end(), address), 1);
}

TEST(ZenInet, UnresolvableHostLogsAndKeepsTheAddresses) {
  LogCapture log;
  // An unbounded lookup that fails does not throw; it logs one line and leaves the lists as they
  // were. Callers have to look at isValid to notice.
  ZenInet value(std::string(""));
  EXPECT_FALSE(value.isValid());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("getaddrinfo failed with code ", 0), 0u) << log.lines()[0];

  ZenInet held(v4("10.0.0.1"));
  held.setHost("");
  EXPECT_EQ(held.getIPv4List(), v4s({"10.0.0.1"}));
}

TEST(ZenInet, SetHostAddsAfterTheAddressesHeld) {
  ZenInet value;
  value.setHost("10.0.0.1");
  value.setHost("localhost");
  EXPECT_EQ(value.getHost(), "localhost");
  // The host name is replaced while addresses pile up, so afterwards the list can hold addresses
  // that do not belong to the current host.
  ASSERT_GE(value.getIPv4Count(), 2u);
  EXPECT_EQ(value.getIPv4List()[0], v4("10.0.0.1"));
  EXPECT_EQ(value.getIPv4List()[1], 0x7F000001u);

  ZenInet target(std::string("10.0.0.9"));
  // The static resolve only adds addresses; the target keeps the host it had.
  ZenInet::resolve("2001:db8::9", target);
  EXPECT_EQ(target.getHost(), "10.0.0.9");
  EXPECT_EQ(target.getIPv6List(), v6s({"2001:db8::9"}));
}

TEST(ZenInet, SetListsReplaceSkippingRepeatsAndNoAddress) {
  ZenInet value(0x7F000001u);
  // The first of each repeated value stays in its place and the no-address value is left out, so
  // 1, none, 1, 2 becomes 1, 2. The loopback address held before is gone, since the setters
  // replace instead of adding.
  const std::vector<uint32_t> ipv4 = {1, ZEN_NO_IPV4, 1, 2};
  value.setIPv4List(ipv4);
  EXPECT_EQ(value.getIPv4List(), (std::vector<uint32_t>{1, 2}));

  std::vector<ZenIPv6Address> ipv6 = v6s({"2001:db8::2", "2001:db8::1", "2001:db8::2"});
  ipv6.insert(ipv6.begin() + 1, ZEN_NO_IPV6);
  value.setIPv6List(ipv6);
  EXPECT_EQ(value.getIPv6List(), v6s({"2001:db8::2", "2001:db8::1"}));

  // An empty list is a valid way to clear one family.
  value.setIPv4List({});
  EXPECT_FALSE(value.hasIPv4());
}

TEST(ZenInet, CombiningAndPeerConstructors) {
  ZenInet ipv4Source = inetOf({"10.0.0.1", "10.0.0.2"}, {"2001:db8::1"});
  ZenInet ipv6Source = inetOf({"10.0.0.3"}, {"2001:db8::2", "2001:db8::3"});
  ZenInet combined(ipv4Source, ipv6Source);
  EXPECT_EQ(combined.getIPv4List(), v4s({"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(combined.getIPv6List(), v6s({"2001:db8::2", "2001:db8::3"}));
  EXPECT_EQ(combined.getHost(), "");

  ZenPeerAddress loopback;
  // Loopback is the telling case: given to ZenInet as a number it would bring ::1 along, but from
  // a peer key it stays alone.
  loopback.setIPv4(0x7F000001);
  expectLists({
      {"empty key", ZenInet(ZenPeerAddress()), {}, {}},
      {"key IPv4 brings no twin", ZenInet(loopback), v4s({"127.0.0.1"}), {}},
      {"key with both", ZenInet(ZenPeerAddress(inetOf({"10.0.0.1"}, {"fd00::1"}), 9)), v4s({"10.0.0.1"}),
       v6s({"fd00::1"})},
  });
}

TEST(ZenInet, TextForms) {
  const ZenInet two = inetOf({"10.0.0.1", "10.0.0.2"}, {"2001:db8::1", "::ffff:1.2.3.4"});
  struct Case {
    int index;
    const char* ipv4;
    const char* ipv6;
  };
  // A negative index counts as 0, while one past the end gives an empty text and no error.
  for (const Case& c : {Case{-5, "10.0.0.1", "2001:db8::1"}, Case{0, "10.0.0.1", "2001:db8::1"},
                        Case{1, "10.0.0.2", "::ffff:1.2.3.4"}, Case{2, "", ""}, Case{100, "", ""}}) {
    EXPECT_EQ(two.getIPv4String(c.index), c.ipv4) << c.index;
    EXPECT_EQ(two.getIPv6String(c.index), c.ipv6) << c.index;
  }
  EXPECT_EQ(two.getIPv4String(), "10.0.0.1");
  EXPECT_EQ(two.getIPv6String(), "2001:db8::1");

  EXPECT_EQ(ZenInet().toString(), "");
  // The host is preferred, then the first IPv4 address, then the first IPv6 address; an empty
  // value gives an empty text.
  EXPECT_EQ(two.toString(), "10.0.0.1");
  EXPECT_EQ(inetOf({}, {"2001:db8::1"}).toString(), "2001:db8::1");
  EXPECT_EQ(ZenInet(std::string("127.0.0.1")).toString(), "127.0.0.1");
  EXPECT_EQ(ZenInet(std::string("localhost")).toString(), "localhost");
  // This is one below the no-address value and must still count as a real address.
  EXPECT_EQ(ZenInet(v4("255.255.255.254")).toString(), "255.255.255.254");
}

TEST(ZenInet, TypeCodeBelongsToTheConstructingClass) {
  ZenInet plain(std::string("10.0.0.1"));
  ZenInet6 six(plain);
  EXPECT_EQ(plain.getType(), ZEN_TYPE_INET);
  EXPECT_EQ(six.getType(), ZEN_TYPE_INET6);
  EXPECT_EQ(six.getHost(), "10.0.0.1");
  EXPECT_EQ(six.getIPv4List(), plain.getIPv4List());

  const ZenInet& sixAsInet = six;
  // Copy construction carries the type code along, even into a plain ZenInet, whereas assignment
  // further down copies host and lists but leaves the target's own code. Code that picks a reader
  // or writer by getType depends on this difference.
  ZenInet copy(sixAsInet);
  EXPECT_EQ(copy.getType(), ZEN_TYPE_INET6);
  EXPECT_EQ(ZenInet6(six).getType(), ZEN_TYPE_INET6);

  ZenInet assigned(v4("192.168.0.1"));
  assigned = six;
  EXPECT_EQ(assigned.getType(), ZEN_TYPE_INET);
  EXPECT_EQ(assigned.getHost(), "10.0.0.1");
  EXPECT_EQ(assigned.getIPv4List(), plain.getIPv4List());

  // The braces matter: with ZenInet() in their place the line would declare a function instead of
  // a variable.
  ZenInet6 target(ZenInet{});
  target = ZenInet6(plain);
  EXPECT_EQ(target.getType(), ZEN_TYPE_INET6);

  // Collections delete and print their items through the base.
  std::unique_ptr<ZenMsgType> item = std::make_unique<ZenInet6>(ZenInet(v6("2001:db8::7")));
  EXPECT_EQ(item->getType(), ZEN_TYPE_INET6);
  EXPECT_EQ(item->toString(), "2001:db8::7");
}

TEST(ZenInet, EqualityMatrix) {
  struct Case {
    const char* label;
    ZenInet left;
    ZenInet right;
    bool equal;
  };
  // Literal hosts, so that nothing needs the network; the lists are then replaced.
  auto withHost = [](const ZenInet& value, const char* host) {
    // The host is always a literal, whose own address then gives way to the lists of the given
    // value. The braces keep this from being read as a function declaration.
    ZenInet result{std::string(host)};
    result.setIPv4List(value.getIPv4List());
    result.setIPv6List(value.getIPv6List());
    return result;
  };
  // An equal, non-empty host settles it. Otherwise the IPv4 lists decide when both sides have one,
  // and the IPv6 lists only when they do not; order and length count. Equality is therefore not
  // transitive: a value with both families equals an IPv4-only and an IPv6-only value that are not
  // equal to each other. Containers that group by equality cannot rely on it.
  const std::vector<Case> cases = {
      {"both empty", ZenInet(), ZenInet(), true},
      {"same host, other addresses", withHost(inetOf({"10.0.0.1"}, {}), "10.7.7.7"),
       withHost(inetOf({"10.0.0.2"}, {}), "10.7.7.7"), true},
      {"other hosts, same IPv4", withHost(inetOf({"10.0.0.1"}, {}), "10.7.7.7"),
       withHost(inetOf({"10.0.0.1"}, {}), "10.8.8.8"), true},
      {"other hosts, other IPv4", withHost(inetOf({"10.0.0.1"}, {}), "10.7.7.7"),
       withHost(inetOf({"10.0.0.2"}, {}), "10.8.8.8"), false},
      {"same IPv4, one has IPv6 too", inetOf({"10.0.0.1"}, {}), inetOf({"10.0.0.1"}, {"2001:db8::1"}), true},
      {"same IPv4, other IPv6", inetOf({"10.0.0.1"}, {"2001:db8::1"}), inetOf({"10.0.0.1"}, {"2001:db8::2"}), true},
      {"other IPv4, same IPv6", inetOf({"10.0.0.1"}, {"2001:db8::1"}), inetOf({"10.0.0.2"}, {"2001:db8::1"}), false},
      {"IPv4 in another order", inetOf({"10.0.0.1", "10.0.0.2"}, {}), inetOf({"10.0.0.2", "10.0.0.1"}, {}), false},
      {"IPv4 prefix", inetOf({"10.0.0.1"}, {}), inetOf({"10.0.0.1", "10.0.0.2"}, {}), false},
      {"same IPv6 only", inetOf({}, {"2001:db8::1"}), inetOf({}, {"2001:db8::1"}), true},
      {"IPv6 in another order", inetOf({}, {"::1", "::2"}), inetOf({}, {"::2", "::1"}), false},
      {"IPv6 on one side, same IPv6 and IPv4 on the other", inetOf({}, {"2001:db8::1"}),
       inetOf({"10.0.0.1"}, {"2001:db8::1"}), true},
      {"IPv4 only against IPv6 only", inetOf({"10.0.0.1"}, {}), inetOf({}, {"2001:db8::1"}), false},
      {"empty against IPv4", ZenInet(), inetOf({"10.0.0.1"}, {}), false},
      {"empty hosts do not match", ZenInet(), inetOf({"10.0.0.1"}, {}), false},
      {"same host, no addresses", ZenInet(std::string("255.255.255.255")), ZenInet(std::string("255.255.255.255")),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.label;
    EXPECT_EQ(c.right == c.left, c.equal) << c.label << " (swapped)";
  }
}

TEST(ZenInet, PrivateRanges) {
  struct Case {
    const char* address;
    bool isPrivate;
  };
  // The cases sit on both sides of each border: 10.x, 172.16 to 172.31, 192.168 and IPv6 addresses
  // starting with fc or fd. Loopback and link-local addresses do not count as private. The mapped
  // address is private only through its IPv4 twin.
  for (const Case& c : {Case{"10.0.0.1", true}, Case{"10.255.255.255", true}, Case{"9.255.255.255", false},
                        Case{"11.0.0.0", false}, Case{"172.16.0.0", true}, Case{"172.31.255.255", true},
                        Case{"172.15.255.255", false}, Case{"172.32.0.0", false}, Case{"192.168.0.0", true},
                        Case{"192.168.255.255", true}, Case{"192.167.255.255", false}, Case{"192.169.0.0", false},
                        Case{"127.0.0.1", false}, Case{"169.254.1.1", false}, Case{"0.0.0.0", false},
                        Case{"fc00::1", true}, Case{"fdff:ffff::1", true}, Case{"fe00::1", false},
                        Case{"fe80::1", false}, Case{"fbff::1", false}, Case{"::1", false},
                        Case{"::ffff:192.168.1.1", true}, Case{"2001:db8::1", false}}) {
    EXPECT_EQ(ZenInet(std::string(c.address)).isPrivate(), c.isPrivate) << c.address;
  }
  // One private address anywhere in either list is enough, even behind a public first address.
  EXPECT_TRUE(inetOf({"8.8.8.8", "192.168.1.1"}, {}).isPrivate());
  EXPECT_TRUE(inetOf({"8.8.8.8"}, {"2001:db8::1", "fd00::1"}).isPrivate());
  EXPECT_FALSE(ZenInet().isPrivate());
}

TEST(ZenInet, ToSockAddressPerFamily) {
  const ZenInet value = inetOf({"10.0.0.1", "10.0.0.2"}, {"2001:db8::1", "2001:db8::2"});
  struct Case {
    bool ipv6;
    int index;
    int length;
    const char* address;
  };
  // The result is the size of the structure for the family on Linux, 16 for IPv4 and 28 for IPv6,
  // ready to pass to socket calls. Negative indexes mean the first address here too.
  for (const Case& c : {Case{false, 0, 16, "10.0.0.1"}, Case{false, -3, 16, "10.0.0.1"}, Case{false, 1, 16, "10.0.0.2"},
                        Case{true, 0, 28, "2001:db8::1"}, Case{true, -1, 28, "2001:db8::1"},
                        Case{true, 1, 28, "2001:db8::2"}}) {
    sockaddr_storage storage;
    // The fill pattern shows whether the whole storage is cleared. Leftover bytes would make two
    // equal addresses differ when compared with memcmp, as is done below.
    std::memset(&storage, 0xAA, sizeof(storage));
    ASSERT_EQ(value.toSockAddress(storage, 4660, c.ipv6, c.index), c.length) << c.address;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&storage);
    EXPECT_TRUE(std::all_of(bytes + c.length, bytes + sizeof(storage), [](unsigned char b) { return b == 0; }));
    // Port 4660 is 0x1234, whose two bytes differ, so a port stored in the wrong byte order would
    // fail the comparison.
    const sockaddr_storage expected = c.ipv6 ? ipv6SockAddress(c.address, 4660) : ipv4SockAddress(c.address, 4660);
    EXPECT_EQ(std::memcmp(&storage, &expected, sizeof(storage)), 0) << c.address;
  }

  struct Failure {
    ZenInet value;
    bool ipv6;
    int index;
    const char* text;
  };
  // A missing address throws instead of falling back to the other family. Index 2 is one past the
  // two addresses held, and the last case has an IPv6 address but no IPv4 twin, because its lists
  // were set directly.
  for (const Failure& f : {Failure{ZenInet(), false, 0, "IPv4 is not valid"}, Failure{ZenInet(), true, 0, "IPv6 is not valid"},
                           Failure{value, false, 2, "IPv4 is not valid"}, Failure{value, true, 2, "IPv6 is not valid"},
                           Failure{inetOf({}, {"::2"}), false, 0, "IPv4 is not valid"}}) {
    sockaddr_storage storage;
    try {
      f.value.toSockAddress(storage, 1, f.ipv6, f.index);
      ADD_FAILURE() << f.text;
    } catch (const ZenException& error) {
      EXPECT_STREQ(error.what(), f.text);
    }
  }
}

TEST(ZenInet, FromSockAddressPerFamily) {
  struct Case {
    const char* label;
    sockaddr_storage address;
    int length;
    std::vector<uint32_t> ipv4;
    std::vector<ZenIPv6Address> ipv6;
  };
  // Each conversion starts from a value holding 10.9.9.9 and 2001:db8::9.
  const std::vector<Case> cases = {
      {"IPv4 keeps the IPv6 list", ipv4SockAddress("10.0.0.1", 5000), 16, v4s({"10.0.0.1"}), v6s({"2001:db8::9"})},
      {"IPv4 loopback", ipv4SockAddress("127.0.0.1", 5000), 16, v4s({"127.0.0.1"}), v6s({"::1"})},
      {"IPv4 wildcard", ipv4SockAddress("0.0.0.0", 5000), 16, v4s({"0.0.0.0"}), v6s({"::"})},
      {"IPv4 all-ones", ipv4SockAddress("255.255.255.255", 5000), 16, {}, {}},
      {"IPv6 keeps the IPv4 list", ipv6SockAddress("2001:db8::1", 5000), 28, v4s({"10.9.9.9"}), v6s({"2001:db8::1"})},
      {"IPv6 mapped", ipv6SockAddress("::ffff:10.0.0.1", 5000), 28, v4s({"10.0.0.1"}), v6s({"::ffff:10.0.0.1"})},
      {"IPv6 mapped all-ones", ipv6SockAddress("::ffff:255.255.255.255", 5000), 28, {},
       v6s({"::ffff:255.255.255.255"})},
      {"IPv6 loopback", ipv6SockAddress("::1", 5000), 28, v4s({"127.0.0.1"}), v6s({"::1"})},
      {"IPv6 no address", ipv6SockAddress("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 5000), 28, v4s({"10.9.9.9"}), {}},
  };
  for (const Case& c : cases) {
    ZenInet value = inetOf({"10.9.9.9"}, {"2001:db8::9"});
    // This address is already in the list and is not added twice, so only the host changes. The
    // conversion must not touch that host.
    value.setHost("10.9.9.9");
    uint16_t port = 0;
    EXPECT_EQ(value.fromSockAddress(c.address, port), c.length) << c.label;
    EXPECT_EQ(port, 5000) << c.label;
    EXPECT_EQ(value.getIPv4List(), c.ipv4) << c.label;
    EXPECT_EQ(value.getIPv6List(), c.ipv6) << c.label;
    EXPECT_EQ(value.getHost(), "10.9.9.9") << c.label;
  }
}

TEST(ZenInet, FromSockAddressRefusesOtherFamilies) {
  LogCapture log;
  ZenInet value = inetOf({"10.0.0.1"}, {"2001:db8::1"});
  sockaddr_storage storage{};
  storage.ss_family = AF_UNIX;
  uint16_t port = 77;
  // A return of 0 is the only sign of failure besides the log line. Port and lists keep their old
  // values, so a caller that ignores the result would go on with stale data. AF_UNIX is family 1
  // on Linux, as the log text shows.
  EXPECT_EQ(value.fromSockAddress(storage, port), 0);
  EXPECT_EQ(port, 77);
  EXPECT_EQ(value.getIPv4List(), v4s({"10.0.0.1"}));
  EXPECT_EQ(value.getIPv6List(), v6s({"2001:db8::1"}));
  EXPECT_TRUE(log.contains("Unable to convert sockaddr_storage with family 1 to an IP"));
}

TEST(ZenInet, SockAddressRoundTrip) {
  const ZenInet value = inetOf({"192.168.1.20"}, {"fd00::20"});
  for (bool ipv6 : {false, true}) {
    sockaddr_storage storage;
    const int length = value.toSockAddress(storage, 65535, ipv6);
    ZenInet loaded;
    uint16_t port = 0;
    EXPECT_EQ(loaded.fromSockAddress(storage, port), length);
    EXPECT_EQ(port, 65535);
    // One socket address holds one family, and neither of these addresses has a twin, so the other
    // list of the new value stays empty.
    EXPECT_EQ(loaded.getIPv4List(), ipv6 ? std::vector<uint32_t>{} : value.getIPv4List());
    EXPECT_EQ(loaded.getIPv6List(), ipv6 ? value.getIPv6List() : std::vector<ZenIPv6Address>{});
  }
}

// A lookup the resolver does not answer fails at its bound, or at once when cut 100 ms in, and adds nothing; its
// thread, left behind, ends once the resolver answers, and its result is thrown away.
TEST(ZenInetBoundedLookup, AnUnansweredLookupFailsAtItsBoundOrAtOnceWhenCut) {
  constexpr int kBoundMs = 300;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut 100 ms in" : "bound");
    testing_support::HeldNameLookup resolver;
    ZenCancellation cancellation;
    ZenInet value(v4("10.0.0.1"));
    const auto start = std::chrono::steady_clock::now();
    // The lookup runs on a second thread so that this one can cancel it. That thread alone uses
    // value until get has returned, which is why the lists are not looked at before.
    auto lookup = std::async(std::launch::async, [&] {
      try {
        // In the cancelled case the time limit is far longer than the delay before the cut, so an
        // early end can only come from the cancellation.
        value.setHost("localhost", cut ? testing_support::patienceMilliseconds() : kBoundMs, &cancellation);
      } catch (const ZenSocketException& error) {
        return std::string(error.what());
      }
      return std::string("(returned)");
    });
    // The cut may only be made once the resolver really holds the lookup; an earlier one would
    // test a lookup that had not begun.
    ASSERT_TRUE(resolver.waitForHeld(1, testing_support::patience()));
    auto cutAt = start;
    if (cut) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cutAt = std::chrono::steady_clock::now();
      cancellation.cancel();
    }
    // After a cut the wait is shorter than the lookup's own limit is meant to be, so a lookup that
    // ignored the cancellation would show up here.
    ASSERT_EQ(lookup.wait_for(cut ? testing_support::patience(std::chrono::seconds(2)) : testing_support::patience()),
              std::future_status::ready);
    const auto ended = std::chrono::steady_clock::now();
    const std::string thrown = lookup.get();
    std::printf("%s: the lookup failed %lld ms after it began, %lld ms after the cut\n", cut ? "cut" : "bound",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - start).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - cutAt).count()));
    if (cut) {
      // The message names the host and the reason, and also has to contain the system's text for
      // the error code: EINTR for a cut, ETIMEDOUT for the limit.
      EXPECT_EQ(thrown.rfind("Name lookup of localhost cancelled", 0), 0u) << thrown;
      EXPECT_NE(thrown.find(ZenSocketException(EINTR).what()), std::string::npos) << thrown;
    } else {
      EXPECT_EQ(thrown.rfind("No answer to the name lookup of localhost within 300 ms", 0), 0u) << thrown;
      EXPECT_NE(thrown.find(ZenSocketException(ETIMEDOUT).what()), std::string::npos) << thrown;
      // The start is taken before the lookup begins, so the measured time can only be longer than
      // the lookup's own, and a limit that ran out early would be noticed.
      EXPECT_GE(ended - start, std::chrono::milliseconds(kBoundMs));
    }
    EXPECT_EQ(value.getIPv4List(), v4s({"10.0.0.1"}));
    resolver.release();
    EXPECT_TRUE(testing_support::waitForThreadsNamed("name lookup", 0));
    EXPECT_EQ(value.getIPv4List(), v4s({"10.0.0.1"}));
  }
}

// A lookup that is answered adds what setHost adds; a literal needs no lookup, so neither bound nor cut holds it.
TEST(ZenInetBoundedLookup, AnAnsweredLookupOrALiteralAddsItsAddresses) {
  ZenCancellation cancellation;
  ZenInet value;
  value.setHost("localhost", testing_support::patienceMilliseconds(), &cancellation);
  ZenInet unbounded;
  unbounded.setHost("localhost");
  // The unbounded call serves as the reference, because what localhost resolves to depends on the
  // machine.
  EXPECT_EQ(value.getIPv4List(), unbounded.getIPv4List());
  EXPECT_EQ(value.getIPv6List(), unbounded.getIPv6List());
  EXPECT_EQ(value.getHost(), "localhost");

  cancellation.cancel();
  ZenInet literal;
  // With the cancellation already made and a limit of 0 ms, a real lookup could not succeed, so
  // getting the address shows that the literal was converted directly.
  literal.setHost("10.0.0.2", 0, &cancellation);
  EXPECT_EQ(literal.getIPv4List(), v4s({"10.0.0.2"}));
}
