/*
 * Plays a peer that stalls a TLS handshake, from the server's side or the client's, by sending
 * hand-made record bytes over plain sockets. Each class starts one thread at the end of its
 * constructor, and its destructor raises the stop flag, joins the thread and only then closes the
 * descriptors that thread uses. The host's thread keeps its connections in a local vector and each
 * round either relays them or answers their first bytes and trickles. Progress reaches other
 * threads through atomics.
 */
#include "StallingTlsHost.h"

#include "TestSupport.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A handshake record header announcing 64 bytes, then the first 6 of them.
constexpr uint8_t kCutHandshakeRecord[] = {0x16, 0x03, 0x03, 0x00, 0x40, 0x02, 0x00, 0x00, 0x3c, 0x03, 0x03};
// A handshake record header announcing 16 KiB, whose body follows as zeros.
constexpr uint8_t kLongRecordHeader[] = {0x16, 0x03, 0x03, 0x40, 0x00};
// 5 header bytes and 0x4000 of body make 16389 bytes; at one byte a second the record takes over
// four and a half hours.
constexpr size_t kLongRecordSize = sizeof(kLongRecordHeader) + 0x4000;
// How often the serving loop looks at its connections when nothing is due sooner.
constexpr int kLoopPeriodMs = 5;

// A time-out of 0 only checks. An end or error of the connection also counts as readable, so the
// recv that follows has to tell data from an end.
bool waitReadable(int descriptor, int milliseconds) {
  pollfd wait{descriptor, POLLIN, 0};
  return ::poll(&wait, 1, milliseconds) > 0;
}

// Indexes 0 to 4 give the header and the later ones the zero body, so the long record is never
// stored.
uint8_t longRecordByte(size_t index) { return index < sizeof(kLongRecordHeader) ? kLongRecordHeader[index] : 0; }

int connectToLoopback(uint16_t port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// A TCP socket listening on ::1 alone at an ephemeral port, which it stores in port; -1 when none could be made.
int listenOnIPv6Loopback(int backlog, uint16_t& port) {
  const int descriptor = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (descriptor < 0) return -1;
  const int only = 1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof(address);
  // The address goes in with port 0, which lets bind choose one; getsockname then overwrites it
  // with the chosen port.
  if (::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) != 0 ||
      ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(descriptor, backlog) != 0 ||
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(descriptor);
    return -1;
  }
  port = ntohs(address.sin6_port);
  return descriptor;
}

// Moves what is waiting on from, up to limit bytes, into pending; false once from has ended.
bool take(int from, std::string& pending, size_t limit) {
  // A full buffer is no end: the bytes stay in the socket, and TCP in time holds the sender back.
  // An end is noticed only once pending has room again.
  if (pending.size() >= limit || !waitReadable(from, 0)) return true;
  char bytes[4096];
  // The check above leaves at least one byte to ask for, so a result of 0 can only mean that the
  // peer closed.
  const ssize_t got = ::recv(from, bytes, std::min(sizeof(bytes), limit - pending.size()), MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
  if (got > 0) pending.append(bytes, static_cast<size_t>(got));
  return true;
}

// Sends at most chunk bytes of pending; false once to has ended.
bool give(int to, std::string& pending, size_t chunk) {
  if (pending.empty()) return true;
  // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and by default end the
  // whole test process.
  const ssize_t sent = ::send(to, pending.data(), std::min(pending.size(), chunk), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) return errno == EAGAIN || errno == EINTR;
  // The socket may take less than asked; the rest stays at the front for the next turn.
  pending.erase(0, static_cast<size_t>(sent));
  return true;
}

}  // namespace

struct StallingTlsHost::Connection {
  int client = -1;
  int server = -1;  // the SlowRelay's, once the client spoke
  bool helloSeen = false;
  bool open = true;
  size_t trickled = 0;  // the Trickle's bytes of the long record sent
  // Starts at the clock's epoch, so the first byte or chunk is due at once.
  Clock::time_point due;
  std::string toServer;
  std::string toClient;
};

StallingTlsHost::StallingTlsHost(Stall stall) : StallingTlsHost(stall, std::chrono::seconds(1)) {}

// A chunk of 0, the default, is raised to 1: with a limit of 0, take would never read and a relay
// would never move a byte.
StallingTlsHost::StallingTlsHost(Stall stall, std::chrono::milliseconds interval, uint16_t targetPort,
                                 size_t chunkBytes, Loopback loopback)
    : stall(stall), interval(interval), targetPort(targetPort), chunkBytes(std::max<size_t>(chunkBytes, 1)) {
  listeningDescriptor = loopback == Loopback::kIPv6 ? listenOnIPv6Loopback(16, listeningPort)
                                                    : listenOnLoopback(16, listeningPort);
  if (listeningDescriptor < 0) throw std::runtime_error("stalling host: no loopback listener");
  serveThread = std::thread([this] { serve(); });
}

StallingTlsHost::~StallingTlsHost() {
  stopping = true;
  serveThread.join();
  ::close(listeningDescriptor);
}

void StallingTlsHost::serve() {
  std::vector<Connection> connections;
  while (!stopping) {
    // This wait also paces the loop: a round accepts at most one connection and, when none comes,
    // lasts about kLoopPeriodMs, so shorter intervals are not kept exactly.
    if (waitReadable(listeningDescriptor, kLoopPeriodMs)) {
      const int descriptor = ::accept(listeningDescriptor, nullptr, nullptr);
      if (descriptor >= 0) {
        connections.emplace_back().client = descriptor;
      }
    }
    const Clock::time_point now = Clock::now();
    for (Connection& connection : connections) {
      // A relay that has ended is only skipped; its sockets stay open until the loop stops, so the
      // other end sees no close before then.
      if (!connection.open) continue;
      if (stall == Stall::kSlowRelay) {
        connection.open = relay(connection, now);
        continue;
      }
      if (!connection.helloSeen && waitReadable(connection.client, 0)) answerHello(connection);
      if (stall == Stall::kTrickle && connection.helloSeen && connection.trickled < kLongRecordSize &&
          now >= connection.due) {
        // The count advances whether or not the send succeeds, so a client that left costs no more
        // than one pass through the record.
        const uint8_t byte = longRecordByte(connection.trickled++);
        ::send(connection.client, &byte, 1, MSG_NOSIGNAL);
        // Counting from now rather than from the old due time keeps a late round from being
        // followed by a burst.
        connection.due = now + interval;
      }
    }
  }
  for (const Connection& connection : connections) {
    ::close(connection.client);
    if (connection.server >= 0) ::close(connection.server);
  }
}

// A client that closes without a byte is not counted. For Silent and Trickle nothing is written
// here; serve sends the first trickled byte in the same round.
void StallingTlsHost::answerHello(Connection& connection) {
  uint8_t hello[4096];
  if (::recv(connection.client, hello, sizeof(hello), 0) <= 0) return;
  connection.helloSeen = true;
  ++hellos;
  if (stall == Stall::kMidHandshake) {
    ::send(connection.client, kCutHandshakeRecord, sizeof(kCutHandshakeRecord), MSG_NOSIGNAL);
  }
}

// With a chunk of 100 and 250 bytes waiting from the client, 100 go to the server at once, 100
// after one interval and 50 after another.
bool StallingTlsHost::relay(Connection& connection, Clock::time_point now) {
  // Read no further ahead than one chunk each way, so that the ends feel the pace.
  if (!take(connection.client, connection.toServer, chunkBytes)) return false;
  if (!connection.helloSeen) {
    // The server meets only clients that speak: a bare connectivity probe never reaches it.
    if (connection.toServer.empty()) return true;
    connection.helloSeen = true;
    ++hellos;
    connection.server = connectToLoopback(targetPort);
  }
  if (connection.server < 0 || !take(connection.server, connection.toClient, chunkBytes)) return false;
  // Both directions share one due time. With nothing to send it is left alone, so the first chunk
  // after a quiet spell goes without delay.
  if (now < connection.due || (connection.toServer.empty() && connection.toClient.empty())) return true;
  connection.due = now + interval;
  return give(connection.server, connection.toServer, chunkBytes) &&
         give(connection.client, connection.toClient, chunkBytes);
}

// The members are initialised in the order of their declaration, so connecting is read before the
// connect starts; connectedFor relies on that.
StallingTlsClient::StallingTlsClient(uint16_t port, Stall stall, std::chrono::milliseconds interval)
    : stall(stall), interval(interval), connecting(Clock::now()), descriptor(connectToLoopback(port)) {
  if (descriptor < 0) throw std::runtime_error("stalling client: cannot connect to port " + std::to_string(port));
  stallThread = std::thread([this] { stallUntilEnded(); });
}

StallingTlsClient::~StallingTlsClient() {
  stopping = true;
  stallThread.join();
  ::close(descriptor);
}

bool StallingTlsClient::waitUntilEnded(std::chrono::milliseconds timeout) {
  return waitUntil([this] { return ended.load(); }, timeout);
}

void StallingTlsClient::stallUntilEnded() {
  Clock::time_point due = Clock::now();
  while (!stopping) {
    const Clock::time_point now = Clock::now();
    if (stall == Stall::kTrickle && now >= due && sent < kLongRecordSize) {
      const uint8_t byte = longRecordByte(sent);
      // Only a byte the socket took is counted; a failed one is tried again an interval later.
      if (::send(descriptor, &byte, 1, MSG_NOSIGNAL) == 1) ++sent;
      due = now + interval;
    }
    // What the server sends is read and dropped, since its close shows only after the bytes before
    // it.
    if (waitReadable(descriptor, kLoopPeriodMs)) {
      char bytes[4096];
      const ssize_t got = ::recv(descriptor, bytes, sizeof(bytes), MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // Stored before ended is set, so whoever sees ended finds the final duration.
        endedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connecting).count();
        ended = true;
        return;
      }
    }
  }
}

}  // namespace testing_support
