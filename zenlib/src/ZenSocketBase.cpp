/*
 * Holds what client and server sockets share: making the descriptor, choosing its address family,
 * binding, and waiting for readiness. The ipv6 flag must match the descriptor's family, since bind
 * builds its system address from it; checkAddress may switch the flag and so belongs before
 * createDescriptor. Failures reach the caller as exceptions, with errno carrying the system error
 * into ZenSocketException.
 */
#include "ZenSocketBase.h"

#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenSocket.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

ZenSocketBase::ZenSocketBase(bool ipv6) : ipv6(ipv6) {}

ZenSocketBase::~ZenSocketBase() = default;

void ZenSocketBase::createDescriptor(bool stream) {
  // The choice may differ from what was asked for, so it is stored back for the later bind and
  // connect.
  ipv6 = ZenSocket::chooseIPv6(ipv6);
  const int family = ipv6 ? AF_INET6 : AF_INET;
  const int created = stream ? ::socket(family, SOCK_STREAM, IPPROTO_TCP) : ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (created < 0) throw ZenSocketException("Unable to create socket");
  if (ipv6) {
    // Dual stack: the socket also serves IPv4 peers through mapped addresses.
    const int off = 0;
    if (::setsockopt(created, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) {
      // Built before the close, which could overwrite the errno of the failed setsockopt.
      const ZenSocketException error("Unable to set IPV6_V6ONLY");
      ::close(created);
      throw error;
    }
  }
  // Assigned only after every step succeeded, so a failure leaves the member as it was.
  descriptor = created;
}

void ZenSocketBase::checkAddress(const ZenInet& address) {
  if (!address.isValid()) throw ZenException("Both IPv4 and IPv6 are invalid");
  if (ZenSocket::isNetworkChecked()) {
    const bool ipv4Available = ZenSocket::isIPv4Available();
    const bool ipv6Available = ZenSocket::isIPv6Available();
    if (!ipv4Available && !ipv6Available) throw ZenException("Neither IPv4 nor IPv6 are supported");
    // Switches family only when the current one cannot serve and the other can. With ipv6 set, an
    // address that has only IPv4 and a working IPv4 network, the flag becomes false.
    if (ipv6) {
      if (ipv4Available && address.hasIPv4() && (!ipv6Available || !address.hasIPv6())) ipv6 = false;
    } else if (ipv6Available && address.hasIPv6() && (!ipv4Available || !address.hasIPv4())) {
      ipv6 = true;
    }
    return;
  }
  // Before a network check the family is not switched: an address lacking it is refused.
  if (ipv6 && !address.hasIPv6()) throw ZenException("IPv6 is invalid");
  if (!ipv6 && !address.hasIPv4()) throw ZenException("IPv4 is invalid");
}

void ZenSocketBase::bind(const ZenInet& address, uint16_t port) {
  sockaddr_storage system;
  const int length = address.toSockAddress(system, port, ipv6);
  // Without a descriptor the bind below fails; a socket that has none keeps its state.
  if (descriptor >= 0) state = StateBinding;
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&system), static_cast<socklen_t>(length)) != 0) {
    // Saved at once, because formatting the text may change errno.
    const int errorNumber = errno;
    const std::string text = ipv6 ? address.getIPv6String() : address.getIPv4String();
    throwSocketError(errorNumber, formatString("Unable to bind to %s:%d", text.c_str(), port));
  }
  // An address without IPv4 counts as specific.
  if (port != 0 && address.getIPv4() != 0) {
    localAddress = address;
    localPort = port;
  } else {
    // With port 0 only the system knows the port it chose. A wildcard address stays one here;
    // ZenSocket::connect and ZenServerSocket::acceptDescriptor replace it later.
    readLocalAddress(descriptor, localAddress, localPort);
  }
  state = StateBound;
}

void ZenSocketBase::connect(const ZenInet&, uint16_t) {}

ZenInet ZenSocketBase::getLocalAddress() const {
  switch (state) {
    case StateNone:
      throw ZenSocketException(EINVAL);
    case StateCreated:
    case StateBinding:
      throw ZenSocketException(ZENENOTBOUND);
    case StateClosed:
      throw ZenSocketException(ZENECLOSED);
    default:
      return localAddress;
  }
}

void ZenSocketBase::readLocalAddress(int descriptor, ZenInet& address, uint16_t& port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    const int errorNumber = errno;
    throwSocketError(errorNumber, formatString("Unable to get socket name of %s:%d", address.toString().c_str(), port));
  }
  // Error number 0, since no system call failed here.
  if (address.fromSockAddress(storage, port) == 0) throwSocketError(0, "Unable to parse sock address");
}

bool ZenSocketBase::waitDescriptor(int descriptor, bool writable, int seconds, int milliseconds) {
  // poll rather than select, whose sets cannot hold descriptors of 1024 and above.
  const int64_t total = static_cast<int64_t>(seconds) * 1000 + milliseconds;
  // The 64-bit total avoids overflow: 3,000,000 seconds give 3,000,000,000 ms, cut to INT_MAX. A
  // negative total becomes 0, because poll would take it as no time limit.
  int timeoutMs = static_cast<int>(std::clamp<int64_t>(total, 0, INT_MAX));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd wait{descriptor, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
  int ready;
  // A signal the thread caught interrupts the wait, not the socket: wait again for the time left.
  while ((ready = ::poll(&wait, 1, timeoutMs)) < 0 && errno == EINTR) {
    // Rounded up, so that 0.4 ms left becomes 1 ms rather than ending the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    timeoutMs = static_cast<int>(std::max<int64_t>(left.count(), 0));
  }
  if (ready < 0) throw ZenSocketException();
  // poll does not fail for a descriptor that is not open; it counts it as ready with POLLNVAL,
  // which would otherwise be returned as true.
  if ((wait.revents & POLLNVAL) != 0) throw ZenSocketException(EBADF);
  // A hang-up or socket error also counts as ready, so the caller's next operation meets it.
  return ready > 0;
}

void ZenSocketBase::throwSocketError(int errorNumber, const std::string& message) {
  // The exception made from a message takes its error number from errno, so the saved value is put
  // back first.
  errno = errorNumber;
  throw ZenSocketException(message);
}

void ZenSocketBase::setBlocking(bool blocks) {
  if (descriptor < 0) throw ZenSocketException(EINVAL);
  setDescriptorBlocking(descriptor, blocks);
  // Recorded only after the descriptor has changed; ZenServerSocket passes this value on to the
  // sockets it accepts.
  blocking = blocks;
}

void setDescriptorBlocking(int descriptor, bool blocking) {
  // The current flags are read first so that changing O_NONBLOCK keeps the others; if it already
  // matches, the second call is skipped.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) throw ZenSocketException();
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(descriptor, F_SETFL, wanted) != 0) throw ZenSocketException();
}
