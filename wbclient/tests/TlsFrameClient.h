#pragma once

#include "RecordTrickler.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wb_test {

// A raw TLS client of a whiteboard host, on loopback: it writes bytes as given and gathers the frames it receives
// on a thread of its own, which can stop reading to stall the host's writes to it.
class TlsFrameClient {
 public:
  using Bytes = std::vector<uint8_t>;

  // Connects and completes the handshake, trusting the CA file; a small receive buffer makes a client that stops
  // reading fill up soon.
  TlsFrameClient(uint16_t port, const std::filesystem::path& caFile, int receiveBuffer = 0);
  ~TlsFrameClient();

  TlsFrameClient(const TlsFrameClient&) = delete;
  TlsFrameClient& operator=(const TlsFrameClient&) = delete;

  void write(const Bytes& bytes);
  // Sends the bytes in one record that trickles; nothing may be written until the trickler is gone.
  std::unique_ptr<RecordTrickler> trickle(const Bytes& bytes, std::chrono::milliseconds interval);
  std::vector<Bytes> frames();
  void stopReading();
  // True once the host closed the connection.
  bool closed();

 private:
  void readLoop();

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context;
  int descriptor = -1;
  SSL* ssl = nullptr;
  std::mutex lock;
  Bytes received;
  std::vector<Bytes> gathered;
  bool reading = true;
  bool hostClosed = false;
  std::atomic<bool> stopping{false};
  std::thread reader;
};

}  // namespace wb_test
