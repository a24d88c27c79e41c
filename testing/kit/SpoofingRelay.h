#pragma once

#include "UdpReceiveQueue.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace testing_support {

// A UDP relay on loopback in front of a client, which takes it for its server: what the client sends to either form
// of the loopback address is recorded and passed on to the server on 127.0.0.1, what the server answers goes back
// to the client from the relay's port, and so do the datagrams a test sends in the server's name. The client is
// whoever sent to the relay last.
class SpoofingRelay {
 public:
  using Bytes = std::vector<uint8_t>;

  // The state of the client's receive queue as the system shows it.
  using ClientQueue = UdpReceiveQueue;

  explicit SpoofingRelay(uint16_t serverPort);
  ~SpoofingRelay();
  SpoofingRelay(const SpoofingRelay&) = delete;
  SpoofingRelay& operator=(const SpoofingRelay&) = delete;

  // The port the client sends to.
  uint16_t port() const { return clientFacingPort; }

  // Every datagram the client sent, in order.
  std::vector<Bytes> fromClient() const;
  size_t fromClientCount() const;

  // Sends the bytes to the client from the relay's port, as the server; false while no client is known.
  bool sendToClient(const Bytes& bytes) const;
  // The client's receive queue; none while no client is known or its socket is not found.
  std::optional<ClientQueue> clientQueue() const;
  // The client's address, as the relay sends to it; none while no client is known.
  std::optional<sockaddr_in6> knownClient() const;

 private:
  void run();
  void passFromClient();
  void passFromServer();

  const uint16_t serverPort;
  int clientFacing = -1;
  int serverFacing = -1;
  uint16_t clientFacingPort = 0;
  mutable std::mutex lock;
  std::optional<sockaddr_in6> client;
  std::vector<Bytes> recorded;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

}  // namespace testing_support
