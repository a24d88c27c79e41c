/*
 * Keeps a host as an IPv4 list in host byte order and an IPv6 list in network byte order, and
 * converts both from and to text, resolver results and socket addresses. Text is tried as a
 * literal first and goes to getaddrinfo only when it is none. Nearly all additions run through
 * addIPv4 and addIPv6, which keep the lists free of duplicates and of the "no address" values. The
 * lists have no lock, so the timed lookup fills a separate value on its own thread and the caller
 * merges it.
 */
#include "ZenInet.h"

#include "ZenCancellation.h"
#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenPeerAddress.h"
#include "ZenSocketException.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>

#ifdef VISIO_TEST_SEAMS
// The test kit's hold of a name lookup, on the lookup's own thread before it asks the resolver.
void zenNameLookupForTesting();
#endif

namespace {

constexpr uint32_t kLoopbackIPv4 = 0x7F000001;
constexpr uint32_t kAnyIPv4 = 0;
constexpr ZenIPv6Address kLoopbackIPv6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr ZenIPv6Address kAnyIPv6 = {};

// The IPv4 address that an IPv6 address embeds (::ffff:a.b.c.d, or ::a.b.c.d where :: and ::1 stand for the any
// and loopback addresses), all-ones included.
bool embeddedIPv4(const ZenIPv6Address& ipv6, uint32_t& ipv4) {
  // The mapped form has to be tried first: its two 0xFF bytes would fail the all-zero test below.
  if (const std::optional<uint32_t> mapped = mappedIPv4(ipv6)) {
    ipv4 = *mapped;
    return true;
  }
  if (std::any_of(ipv6.begin(), ipv6.begin() + 12, [](uint8_t byte) { return byte != 0; })) return false;
  const uint32_t embedded = boost::endian::load_big_u32(ipv6.data() + 12);
  ipv4 = embedded == 1 ? kLoopbackIPv4 : embedded;
  return true;
}

// The IPv4 twin of an IPv6 address, or ZEN_NO_IPV4.
uint32_t ipv4TwinOf(const ZenIPv6Address& ipv6) {
  uint32_t ipv4 = ZEN_NO_IPV4;
  return embeddedIPv4(ipv6, ipv4) ? ipv4 : ZEN_NO_IPV4;
}

// The IPv6 twin of an IPv4 address, if it has one.
std::optional<ZenIPv6Address> ipv6TwinOf(uint32_t ipv4) {
  if (ipv4 == kLoopbackIPv4) return kLoopbackIPv6;
  if (ipv4 == kAnyIPv4) return kAnyIPv6;
  return std::nullopt;
}

// Clamped before the cast, as -1 would turn into a huge position beyond the end of any list.
size_t listIndex(int index) { return index < 0 ? 0 : static_cast<size_t>(index); }

}  // namespace

std::optional<uint32_t> mappedIPv4(const ZenIPv6Address& ipv6) {
  constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ipv6.begin())) return std::nullopt;
  return boost::endian::load_big_u32(ipv6.data() + 12);
}

ZenInet::ZenInet() : ZenMsgType(ZEN_TYPE_INET) {}

// The list made at its size, as a decoder makes many of these: the address alone, or nothing for ZEN_NO_IPV4.
ZenInet::ZenInet(uint32_t ipv4) : ZenMsgType(ZEN_TYPE_INET), ipv4List(ipv4 == ZEN_NO_IPV4 ? 0 : 1, ipv4) {
  if (const std::optional<ZenIPv6Address> twin = ipv6TwinOf(ipv4)) addIPv6(*twin);
}

ZenInet::ZenInet(const ZenIPv6Address& ipv6) : ZenMsgType(ZEN_TYPE_INET) {
  addIPv6(ipv6);
  addIPv4(ipv4TwinOf(ipv6));
}

// The host stays empty even if a source has one, and the type code is the plain one whatever the
// sources carry.
ZenInet::ZenInet(const ZenInet& ipv4Source, const ZenInet& ipv6Source)
    : ZenMsgType(ZEN_TYPE_INET), ipv4List(ipv4Source.ipv4List), ipv6List(ipv6Source.ipv6List) {}

// A name that does not resolve throws nothing here: the value keeps its host and isValid() is
// false.
ZenInet::ZenInet(const std::string& hostText) : ZenMsgType(ZEN_TYPE_INET), host(hostText) { resolve(host, *this); }

// No twin is derived: the value gets the peer's two addresses, less those that equal the "no
// address" values.
ZenInet::ZenInet(const ZenPeerAddress& peer) : ZenMsgType(ZEN_TYPE_INET) {
  addIPv4(peer.getIPv4());
  addIPv6(peer.getIPv6());
}

ZenInet::ZenInet(const ZenInet& other, uint8_t typeCode)
    : ZenMsgType(typeCode), ipv4List(other.ipv4List), ipv6List(other.ipv6List), host(other.host) {}

ZenInet::~ZenInet() = default;

std::string ZenInet::toString() const {
  // The host wins over the addresses, then the first IPv4 address, then the first IPv6 one; a
  // value with none of them gives "".
  if (!host.empty()) return host;
  if (hasIPv4()) return getIPv4String();
  return getIPv6String();
}

bool ZenInet::isPrivate() const {
  for (uint32_t address : ipv4List) {
    if ((address & 0xFF000000) == 0x0A000000 || (address & 0xFFF00000) == 0xAC100000 ||
        (address & 0xFFFF0000) == 0xC0A80000)
      return true;
  }
  // The mask drops the lowest bit of the first byte, so both fc and fd match while fe80:: does
  // not.
  return std::any_of(ipv6List.begin(), ipv6List.end(),
                     [](const ZenIPv6Address& address) { return (address[0] & 0xFE) == 0xFC; });
}

uint32_t ZenInet::getIPv4() const { return hasIPv4() ? ipv4List.front() : ZEN_NO_IPV4; }

// The reference may point into the list, so it must not be kept across a change of the value.
const ZenIPv6Address& ZenInet::getIPv6() const { return hasIPv6() ? ipv6List.front() : ZEN_NO_IPV6; }

std::string ZenInet::getIPv4String(int index) const {
  const size_t position = listIndex(index);
  if (position >= ipv4List.size()) return std::string();
  // inet_ntop reads network byte order, so the stored number is swapped back; the IPv6 bytes below
  // are already in that order.
  const in_addr address{htonl(ipv4List[position])};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &address, text, sizeof(text)) ? std::string(text) : std::string();
}

std::string ZenInet::getIPv6String(int index) const {
  const size_t position = listIndex(index);
  if (position >= ipv6List.size()) return std::string();
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, ipv6List[position].data(), text, sizeof(text)) ? std::string(text) : std::string();
}

bool ZenInet::addLiteral(const std::string& hostText, ZenInet& target) {
  in_addr ipv4{};
  // inet_pton takes just the full four-part form: "10.1" is no literal here and goes on to the
  // resolver.
  if (inet_pton(AF_INET, hostText.c_str(), &ipv4) == 1) {
    const uint32_t address = ntohl(ipv4.s_addr);
    if (address == ZEN_NO_IPV4) return true;
    target.addIPv4(address);
    if (const std::optional<ZenIPv6Address> twin = ipv6TwinOf(address)) target.addIPv6(*twin);
    return true;
  }
  ZenIPv6Address ipv6{};
  if (inet_pton(AF_INET6, hostText.c_str(), ipv6.data()) == 1) {
    target.addIPv6(ipv6);
    target.addIPv4(ipv4TwinOf(ipv6));
    return true;
  }
  return false;
}

int ZenInet::addNameAddresses(const std::string& hostText, ZenInet& target) {
  // All-zero hints: any family and socket type, so an address comes back once per socket type.
  addrinfo hints{};
  addrinfo* results = nullptr;
  const int code = getaddrinfo(hostText.c_str(), nullptr, &hints, &results);
  // A failed call leaves no result list, so there is nothing to free.
  if (code != 0) return code;
  for (const addrinfo* result = results; result; result = result->ai_next) {
    // Family and length are checked before the cast. Other families are passed over, repeats are
    // dropped by the adds, and no twins are derived for resolver results.
    if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(sockaddr_in6)) {
      ZenIPv6Address address;
      std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(result->ai_addr)->sin6_addr, 16);
      target.addIPv6(address);
    } else if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in)) {
      target.addIPv4(ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr));
    }
  }
  freeaddrinfo(results);
  return 0;
}

void ZenInet::resolve(const std::string& hostText, ZenInet& target) {
  if (addLiteral(hostText, target)) return;
  const int code = addNameAddresses(hostText, target);
  if (code != 0) ZENLOG(ZEN_LOG_WARNING, "getaddrinfo failed with code %d", code);
}

void ZenInet::setHost(const std::string& hostText) {
  host = hostText;
  resolve(host, *this);
}

void ZenInet::setHost(const std::string& hostText, int timeoutMs, const ZenCancellation* cancellation) {
  host = hostText;
  // A literal returns before any thread starts, so neither the time-out nor the cancellation is
  // looked at.
  if (addLiteral(hostText, *this)) return;
  // The resolver keeps its own time-outs and cannot be interrupted, so it runs on a thread that the caller may leave
  // behind: the lookup then ends on its own and its result is thrown away. That thread touches nothing but what it
  // shares with this call, and logs nothing, as it may outlive the process's logger.
  struct Lookup {
    std::mutex lock;
    ZenInet found;
    int code = 0;
    // Serves as a completion signal, not as a cancellation: the lookup thread raises it and the
    // caller waits on its descriptor.
    ZenCancellation answered;
  };
  // Owned by both sides, so whichever finishes last frees it; the thread also holds its own copy
  // of the host text, as the caller's may be gone by then.
  const auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, hostText] {
    pthread_setname_np(pthread_self(), "name lookup");
#ifdef VISIO_TEST_SEAMS
    zenNameLookupForTesting();
#endif
    // Filled without the lock, which is then needed just for the short hand-over.
    ZenInet found;
    const int code = addNameAddresses(hostText, found);
    {
      std::lock_guard<std::mutex> guard(lookup->lock);
      lookup->found = std::move(found);
      lookup->code = code;
    }
    // Raised after the result is stored; earlier, the caller could wake and read an empty result
    // with code 0.
    lookup->answered.cancel();
  }).detach();
  // A negative time-out counts as 0, and the steady clock keeps changes of the system time from
  // moving the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  switch (waitForDescriptor(lookup->answered.getDescriptor(), POLLIN, deadline, cancellation)) {
    case ZenWaitEnd::Ready:
      break;
    case ZenWaitEnd::TimedOut:
      // errno carries the reason, as the exception is given only the text.
      errno = ETIMEDOUT;
      throw ZenSocketException(formatString("No answer to the name lookup of %s within %d ms", hostText.c_str(),
                                            timeoutMs));
    case ZenWaitEnd::Cancelled:
      // The table's line for an interrupted call: a blocking operation cancelled.
      errno = EINTR;
      throw ZenSocketException(formatString("Name lookup of %s cancelled", hostText.c_str()));
  }
  std::lock_guard<std::mutex> guard(lookup->lock);
  // A resolver error is not thrown, unlike a time-out: the value keeps the new host and its
  // earlier addresses.
  if (lookup->code != 0) {
    ZENLOG(ZEN_LOG_WARNING, "getaddrinfo failed with code %d", lookup->code);
    return;
  }
  // Merged through the adds, so addresses already held keep their places at the front.
  for (uint32_t address : lookup->found.ipv4List) addIPv4(address);
  for (const ZenIPv6Address& address : lookup->found.ipv6List) addIPv6(address);
}

void ZenInet::setIPv4List(std::span<const uint32_t> addresses) {
  // The span must not view this value's own list, which is emptied before the span is read. No
  // twins are added.
  ipv4List.clear();
  for (uint32_t address : addresses) addIPv4(address);
}

void ZenInet::setIPv6List(std::span<const ZenIPv6Address> addresses) {
  ipv6List.clear();
  for (const ZenIPv6Address& address : addresses) addIPv6(address);
}

int ZenInet::fromSockAddress(const sockaddr_storage& address, uint16_t& port) {
  if (address.ss_family == AF_INET) {
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    const uint32_t value = ntohl(ipv4.sin_addr.s_addr);
    ipv4List.clear();
    addIPv4(value);
    // All-ones was just dropped by addIPv4, so clearing the other list leaves the value without
    // any address.
    if (value == ZEN_NO_IPV4) {
      ipv6List.clear();
    } else if (const std::optional<ZenIPv6Address> twin = ipv6TwinOf(value)) {
      ipv6List.assign(1, *twin);
    }
    port = ntohs(ipv4.sin_port);
    return sizeof(sockaddr_in);
  }
  if (address.ss_family == AF_INET6) {
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
    ZenIPv6Address value;
    std::memcpy(value.data(), &ipv6.sin6_addr, value.size());
    ipv6List.clear();
    addIPv6(value);
    if (uint32_t embedded = 0; embeddedIPv4(value, embedded)) {
      ipv4List.clear();
      addIPv4(embedded);
    }
    port = ntohs(ipv6.sin6_port);
    return sizeof(sockaddr_in6);
  }
  ZENLOG(ZEN_LOG_ERROR, "Unable to convert sockaddr_storage with family %d to an IP", address.ss_family);
  return 0;
}

int ZenInet::toSockAddress(sockaddr_storage& address, uint16_t port, bool ipv6, int index) const {
  // Zeroes the fields not set below, such as the IPv6 scope and flow label; it also happens when
  // the call then throws.
  std::memset(&address, 0, sizeof(address));
  const size_t position = listIndex(index);
  if (ipv6) {
    if (position >= ipv6List.size()) throw ZenException("IPv6 is not valid");
    auto& target = reinterpret_cast<sockaddr_in6&>(address);
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(port);
    std::memcpy(&target.sin6_addr, ipv6List[position].data(), 16);
    return sizeof(sockaddr_in6);
  }
  if (position >= ipv4List.size()) throw ZenException("IPv4 is not valid");
  auto& target = reinterpret_cast<sockaddr_in&>(address);
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(ipv4List[position]);
  return sizeof(sockaddr_in);
}

bool ZenInet::operator==(const ZenInet& other) const {
  if (!host.empty() && host == other.host) return true;
  // Lists are compared in order, so the same addresses in another order differ. Once both sides
  // have IPv4, differing IPv6 lists no longer count.
  if (hasIPv4() && other.hasIPv4()) return ipv4List == other.ipv4List;
  if (hasIPv6() && other.hasIPv6()) return ipv6List == other.ipv6List;
  // Reached when no family is held by both: two values without addresses are equal, an IPv4-only
  // and an IPv6-only one are not.
  return ipv4List == other.ipv4List && ipv6List == other.ipv6List;
}

void ZenInet::addIPv4(uint32_t address) {
  // A repeat keeps its first position, so the address that getIPv4 returns does not change.
  if (address == ZEN_NO_IPV4 || std::find(ipv4List.begin(), ipv4List.end(), address) != ipv4List.end()) return;
  ipv4List.push_back(address);
}

void ZenInet::addIPv6(const ZenIPv6Address& address) {
  if (address == ZEN_NO_IPV6 || std::find(ipv6List.begin(), ipv6List.end(), address) != ipv6List.end()) return;
  ipv6List.push_back(address);
}

ZenInet6::ZenInet6(const ZenInet& source) : ZenInet(source, ZEN_TYPE_INET6) {}

ZenInet6::~ZenInet6() = default;
