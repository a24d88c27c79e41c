/*
 * Listens on a loopback port without ever calling accept, so finished connections pile up in the
 * system's accept queue. The constructor binds and records the port, fill connects sockets of its
 * own until the queue is full, and queued asks the system for the present length. The fillers stay
 * open until destruction, which closes them and the listener.
 */
#include "UnacceptingListener.h"

#include "TestSupport.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// The loopback address of the family with the port.
socklen_t loopbackAddress(UnacceptingListener::Loopback loopback, uint16_t port, sockaddr_storage& address) {
  address = {};
  if (loopback == UnacceptingListener::Loopback::kIPv6) {
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_addr = in6addr_loopback;
    ipv6.sin6_port = htons(port);
    // The size of the family's own structure, not of the larger storage, is what bind and connect
    // are given.
    return sizeof(ipv6);
  }
  auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
  ipv4.sin_family = AF_INET;
  ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ipv4.sin_port = htons(port);
  return sizeof(ipv4);
}

int familyOf(UnacceptingListener::Loopback loopback) {
  return loopback == UnacceptingListener::Loopback::kIPv6 ? AF_INET6 : AF_INET;
}

}  // namespace

UnacceptingListener::UnacceptingListener(int backlog, Loopback loopback) : backlog(backlog), loopback(loopback) {
  listeningDescriptor = ::socket(familyOf(loopback), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listeningDescriptor < 0) throw std::runtime_error("no socket for the listener");
  sockaddr_storage address;
  // Port 0 lets the system choose a free one, which getsockname then writes back into address.
  socklen_t length = loopbackAddress(loopback, 0, address);
  if (::bind(listeningDescriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listeningDescriptor, backlog) != 0 ||
      ::getsockname(listeningDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listeningDescriptor);
    throw std::runtime_error("unable to listen on loopback: " + std::to_string(errno));
  }
  listeningPort = ntohs(loopback == Loopback::kIPv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

UnacceptingListener::~UnacceptingListener() {
  for (int filler : fillers) ::close(filler);
  ::close(listeningDescriptor);
}

size_t UnacceptingListener::queued() const {
  // For a listening socket, the system reports its accept queue's length as the unacknowledged count.
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (::getsockopt(listeningDescriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    throw std::runtime_error("no information on the listener: " + std::to_string(errno));
  }
  return info.tcpi_unacked;
}

void UnacceptingListener::fill() {
  // Linux queues one connection more than the backlog.
  for (int queued = 0; queued <= backlog; ++queued) {
    const int filler = ::socket(familyOf(loopback), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (filler < 0) throw std::runtime_error("no socket to fill the queue with");
    // Stored before the connect, so the destructor closes it even when a later step throws.
    fillers.push_back(filler);
    sockaddr_storage address;
    const socklen_t length = loopbackAddress(loopback, listeningPort, address);
    if (::connect(filler, reinterpret_cast<sockaddr*>(&address), length) == 0) continue;
    if (errno != EINPROGRESS) throw std::runtime_error("a filler was refused: " + std::to_string(errno));
    // A non-blocking connect under way makes the socket writable once it is established. Waiting
    // here for each filler gives a bounded failure when the queue has no room, where a blocking
    // connect would keep retrying.
    pollfd wait{filler, POLLOUT, 0};
    if (::poll(&wait, 1, static_cast<int>(patience().count())) != 1) {
      throw std::runtime_error("a filler did not get into the queue");
    }
  }
}

}  // namespace testing_support
