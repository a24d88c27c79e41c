#include "SpoofingRelay.h"

#include "LoopbackAddress.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace testing_support {

namespace {

// The largest datagram IPv4 carries.
constexpr size_t kLargestDatagram = 65535;
// How long the relay's thread waits for a datagram before it looks at its stop flag again.
constexpr int kPollMilliseconds = 20;

// A UDP socket bound to an ephemeral port, with room for a flood in both directions: an IPv4 one on 127.0.0.1, or
// a dual-stack one that clients reach at either form of the loopback address.
int boundSocket(bool dualStack, uint16_t& port) {
  const int descriptor = ::socket(dualStack ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw std::runtime_error("relay: no socket");
  const int size = 4 << 20;
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (dualStack) {
    const int off = 0;
    ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto& any = reinterpret_cast<sockaddr_in6&>(address);
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    length = sizeof any;
  } else {
    reinterpret_cast<sockaddr_in&>(address) = loopbackAddress(0);
    length = sizeof(sockaddr_in);
  }
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(descriptor);
    throw std::runtime_error("relay: cannot bind");
  }
  // Both families keep the port at the same place.
  port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  return descriptor;
}

// The receive queue and drops of the UDP socket bound to the port, from one of the system's socket tables.
}  // namespace

SpoofingRelay::SpoofingRelay(uint16_t serverPort) : serverPort(serverPort) {
  uint16_t unused = 0;
  clientFacing = boundSocket(true, clientFacingPort);
  try {
    serverFacing = boundSocket(false, unused);
  } catch (...) {
    ::close(clientFacing);
    throw;
  }
  thread = std::thread([this] { run(); });
}

SpoofingRelay::~SpoofingRelay() {
  stopping = true;
  thread.join();
  ::close(clientFacing);
  ::close(serverFacing);
}

std::vector<SpoofingRelay::Bytes> SpoofingRelay::fromClient() const {
  std::lock_guard guard(lock);
  return recorded;
}

size_t SpoofingRelay::fromClientCount() const {
  std::lock_guard guard(lock);
  return recorded.size();
}

bool SpoofingRelay::sendToClient(const Bytes& bytes) const {
  const std::optional<sockaddr_in6> to = knownClient();
  if (!to) return false;
  return ::sendto(clientFacing, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to) ==
         static_cast<ssize_t>(bytes.size());
}

std::optional<SpoofingRelay::ClientQueue> SpoofingRelay::clientQueue() const {
  const std::optional<sockaddr_in6> known = knownClient();
  if (!known) return std::nullopt;
  return udpReceiveQueue(ntohs(known->sin6_port));
}

std::optional<sockaddr_in6> SpoofingRelay::knownClient() const {
  std::lock_guard guard(lock);
  return client;
}

void SpoofingRelay::run() {
  std::array<pollfd, 2> watched{pollfd{clientFacing, POLLIN, 0}, pollfd{serverFacing, POLLIN, 0}};
  while (!stopping) {
    if (::poll(watched.data(), watched.size(), kPollMilliseconds) <= 0) continue;
    if (watched[0].revents & POLLIN) passFromClient();
    if (watched[1].revents & POLLIN) passFromServer();
  }
}

void SpoofingRelay::passFromClient() {
  Bytes bytes(kLargestDatagram);
  sockaddr_in6 from{};
  socklen_t length = sizeof from;
  const ssize_t count =
      ::recvfrom(clientFacing, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (count < 0) return;
  bytes.resize(static_cast<size_t>(count));
  {
    std::lock_guard guard(lock);
    client = from;
    recorded.push_back(bytes);
  }
  const sockaddr_in server = loopbackAddress(serverPort);
  ::sendto(serverFacing, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
}

void SpoofingRelay::passFromServer() {
  Bytes bytes(kLargestDatagram);
  const ssize_t count = ::recv(serverFacing, bytes.data(), bytes.size(), 0);
  if (count < 0) return;
  bytes.resize(static_cast<size_t>(count));
  sendToClient(bytes);
}

}  // namespace testing_support
