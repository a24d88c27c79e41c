#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace testing_support {

// A TCP listener on 127.0.0.1, or ::1 when asked (ephemeral port), that plays a TLS server which stalls its
// handshake; it keeps every connection open until destroyed.
// - Silent: reads the client's first bytes and never writes one.
// - MidHandshake: answers them with the start of a handshake record whose rest never comes.
// - Trickle: answers them with a handshake record header announcing 16 KiB, then one byte of it every interval, so
//   that no single read waits long while the handshake never ends.
// - SlowRelay: relays each connection to a real server on 127.0.0.1, passing at most one chunk of bytes each way
//   every interval, so that a handshake completes slowly but whole.
class StallingTlsHost {
 public:
  enum class Stall { kSilent, kMidHandshake, kTrickle, kSlowRelay };
  // Where it listens; the SlowRelay relays to 127.0.0.1 either way.
  enum class Loopback { kIPv4, kIPv6 };

  explicit StallingTlsHost(Stall stall);
  // interval: the Trickle's pace and the SlowRelay's; targetPort and chunkBytes: the SlowRelay's.
  StallingTlsHost(Stall stall, std::chrono::milliseconds interval, uint16_t targetPort = 0, size_t chunkBytes = 0,
                  Loopback loopback = Loopback::kIPv4);
  ~StallingTlsHost();
  StallingTlsHost(const StallingTlsHost&) = delete;
  StallingTlsHost& operator=(const StallingTlsHost&) = delete;

  uint16_t port() const { return listeningPort; }
  // Connections that sent their first bytes (a client hello, so not a bare connectivity probe).
  size_t helloCount() const { return hellos; }

 private:
  struct Connection;

  void serve();
  void answerHello(Connection& connection);
  // Moves at most a chunk each way once the interval has passed; false once either end has closed.
  bool relay(Connection& connection, std::chrono::steady_clock::time_point now);

  const Stall stall;
  const std::chrono::milliseconds interval;
  const uint16_t targetPort;
  const size_t chunkBytes;
  int listeningDescriptor = -1;
  uint16_t listeningPort = 0;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> hellos{0};
  std::thread serveThread;
};

// A TLS client that stalls its handshake against a server on 127.0.0.1: it connects, then stays silent, or sends
// a handshake record header announcing 16 KiB and one byte of it every interval. It tells when the server ended
// the connection.
class StallingTlsClient {
 public:
  enum class Stall { kSilent, kTrickle };

  StallingTlsClient(uint16_t port, Stall stall, std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~StallingTlsClient();
  StallingTlsClient(const StallingTlsClient&) = delete;
  StallingTlsClient& operator=(const StallingTlsClient&) = delete;

  // Waits up to the time-out for the server to end the connection; false when it did not.
  bool waitUntilEnded(std::chrono::milliseconds timeout);
  // How long after the connect began the server ended the connection, once it did: never less than a bound the
  // server keeps from its accept.
  std::chrono::milliseconds connectedFor() const { return std::chrono::milliseconds(endedAfterMs.load()); }
  // The bytes of the record sent so far.
  size_t sentCount() const { return sent; }

 private:
  void stallUntilEnded();

  const Stall stall;
  const std::chrono::milliseconds interval;
  const std::chrono::steady_clock::time_point connecting;
  int descriptor = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> ended{false};
  std::atomic<int64_t> endedAfterMs{0};
  std::atomic<size_t> sent{0};
  std::thread stallThread;
};

}  // namespace testing_support
