#pragma once

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "TlsTestSupport.h"
#include "ZenSSLServerSocket.h"
#include "ZenSSLSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tls_socket_test {

using namespace socket_test;
using namespace tls_test;

// Reads the protected fields of any TLS socket; never made itself.
class SocketFields : public ZenSSLSocket {
 public:
  static SSL* sslOf(const ZenSocket& socket) {
    return dynamic_cast<const ZenSSLSocket&>(socket).*(&SocketFields::ssl);
  }
  static ZenSSLContext* contextOf(const ZenSocket& socket) {
    return dynamic_cast<const ZenSSLSocket&>(socket).*(&SocketFields::context);
  }
  static uint32_t stateOf(const ZenSocket& socket) { return socket.*(&SocketFields::state); }
  static void forceState(ZenSocket& socket, uint32_t value) { socket.*(&SocketFields::state) = value; }
  static uint16_t localPortOf(const ZenSocket& socket) { return socket.*(&SocketFields::localPort); }
};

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

// Writes all the bytes, however the stream splits them.
inline void writeAll(ZenSocket& socket, const char* data, size_t size) {
  ZenOutputStream* output = socket.getOutputStream();
  while (size > 0) {
    const int written = output->write(data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    data += written;
    size -= static_cast<size_t>(written);
  }
}

inline void writeAll(ZenSocket& socket, const std::string& data) { writeAll(socket, data.data(), data.size()); }

// Reads until count bytes came; reads that bring no application data are repeated.
inline std::string readExactly(ZenSocket& socket, size_t count) {
  std::string received;
  char buffer[16384];
  while (received.size() < count) {
    const size_t wanted = std::min(sizeof(buffer), count - received.size());
    const int got = socket.getInputStream()->read(buffer, static_cast<int>(wanted));
    received.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

// A TLS listening socket on a loopback port, served by a thread: it accepts until one connection completes
// its handshake and runs the session on it. Accepts that fail are recorded: the client's connectivity probe
// (a connection that closes without a word) is always one of them.
class TlsServer {
 public:
  using Session = std::function<void(ZenSocket&)>;

  TlsServer(ZenSSLContext* context, Session session) : listener(0, context) {
    thread = std::thread([this, session = std::move(session)] { serve(session); });
  }
  ~TlsServer() {
    join();
    listener.close();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return listener.getLocalPort(); }

  // Stops accepting, and waits for the session to end.
  void join() {
    stopping = true;
    if (thread.joinable()) thread.join();
  }
  bool sessionRan() const { return served; }
  std::vector<std::string> acceptFailures() {
    std::lock_guard<std::mutex> guard(lock);
    return failures;
  }
  // What the session threw; "" when it ended normally.
  std::string sessionError() {
    std::lock_guard<std::mutex> guard(lock);
    return sessionFailure;
  }

 private:
  void serve(const Session& session) {
    while (!stopping) {
      if (!listener.waitForClient(0, 20)) continue;
      std::unique_ptr<ZenSocket> accepted;
      try {
        accepted = listener.accept();
      } catch (const std::exception& error) {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(error.what());
        continue;
      }
      served = true;
      try {
        session(*accepted);
      } catch (const std::exception& error) {
        std::lock_guard<std::mutex> guard(lock);
        sessionFailure = error.what();
      }
      return;
    }
  }

  TestTlsListener listener;
  std::atomic<bool> stopping{false};
  std::atomic<bool> served{false};
  std::mutex lock;
  std::vector<std::string> failures;
  std::string sessionFailure;
  std::thread thread;
};

// The client's IPv4 loopback target without a host name.
inline ZenInet loopbackV4() { return addresses({kLoopbackIPv4}, {}); }

}  // namespace tls_socket_test
