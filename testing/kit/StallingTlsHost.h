#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace testing_support {

// A TCP listener on 127.0.0.1 (ephemeral port) that plays a TLS server which stops answering: it accepts every
// connection and keeps it open until destroyed. Silent, it never writes a byte; MidHandshake, it reads the
// client's first bytes and answers the start of a handshake record whose rest never comes.
class StallingTlsHost {
 public:
  enum class Stall { kSilent, kMidHandshake };

  explicit StallingTlsHost(Stall stall);
  ~StallingTlsHost();
  StallingTlsHost(const StallingTlsHost&) = delete;
  StallingTlsHost& operator=(const StallingTlsHost&) = delete;

  uint16_t port() const { return listeningPort; }
  // Connections that sent their first bytes (a client hello, so not a bare connectivity probe).
  size_t helloCount() const { return hellos; }

 private:
  void acceptLoop();

  const Stall stall;
  int listeningDescriptor = -1;
  uint16_t listeningPort = 0;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> hellos{0};
  std::vector<int> accepted;  // the accepting thread's only
  std::thread acceptThread;
};

}  // namespace testing_support
