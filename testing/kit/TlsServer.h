#pragma once

#include "ZenSSLServerSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A TLS listening socket whose port and blocking mode the tests reach.
class TestTlsListener : public ZenSSLServerSocket {
 public:
  using ZenSSLServerSocket::ZenSSLServerSocket;

  uint16_t getLocalPort() const { return localPort; }
  void makeNonBlocking() {
    blocking = false;
    setDescriptorBlocking(descriptor, false);
  }
};

// A TLS listening socket on a loopback port, served by a thread: it accepts until one connection completes
// its handshake and runs the session on it. Accepts that fail are recorded: the client's connectivity probe
// (a connection that closes without a word) is always one of them.
class TlsServer {
 public:
  using Session = std::function<void(ZenSocket&)>;

  TlsServer(ZenSSLContext* context, Session session);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return listener.getLocalPort(); }

  // Stops accepting, and waits for the session to end.
  void join();
  bool sessionRan() const { return served; }
  std::vector<std::string> acceptFailures();
  // What the session threw; "" when it ended normally.
  std::string sessionError();

 private:
  void serve(const Session& session);

  TestTlsListener listener;
  std::atomic<bool> stopping{false};
  std::atomic<bool> served{false};
  std::mutex lock;
  std::vector<std::string> failures;
  std::string sessionFailure;
  std::thread thread;
};

}  // namespace testing_support
