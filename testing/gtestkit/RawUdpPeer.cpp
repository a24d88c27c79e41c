/*
 * Wraps a UDP socket whose port the system picks when it is bound, and reports failed binds and
 * sends as test failures. Receiving never blocks in take; wait polls first and then calls take.
 */
#include "RawUdpPeer.h"

#include "LoopbackAddress.h"
#include "SocketTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

RawUdpPeer::RawUdpPeer() {
  descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  // Room for a whole flushed pending list.
  const int size = 4 << 20;
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  const sockaddr_in address = loopbackAddress(0);
  EXPECT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ZenInet bound;
  // Binding to port 0 leaves the choice to the kernel, so the real port has to be read back.
  ZenSocketBase::readLocalAddress(descriptor, bound, ownPort);
}

RawUdpPeer::~RawUdpPeer() { ::close(descriptor); }

void RawUdpPeer::sendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
  const sockaddr_in address = loopbackAddress(port);
  EXPECT_EQ(
      ::sendto(descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address),
      static_cast<ssize_t>(bytes.size()));
}

std::optional<Datagram> RawUdpPeer::take() const {
  // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  uint8_t bytes[70000];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t count = ::recvfrom(descriptor, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
  // An empty queue gives -1, while 0 is a valid empty datagram and is returned as one.
  if (count < 0) return std::nullopt;
  return Datagram{ntohs(from.sin_port), std::vector<uint8_t>(bytes, bytes + count)};
}

std::optional<Datagram> RawUdpPeer::wait() const {
  pollfd entry{descriptor, POLLIN, 0};
  // Both 0 (timed out) and -1 (poll failed) end as no datagram.
  if (::poll(&entry, 1, static_cast<int>(patience().count())) != 1) return std::nullopt;
  return take();
}

}  // namespace testing_support
