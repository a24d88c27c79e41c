#pragma once

#include "ZenServerSocket.h"
#include "ZenSocket.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

constexpr uint32_t kLoopbackIPv4 = 0x7F000001;

// An IPv4 address in host byte order from its text.
inline uint32_t v4(const char* text) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return ntohl(address.s_addr);
}

inline ZenIPv6Address v6(const char* text) {
  ZenIPv6Address address{};
  EXPECT_EQ(inet_pton(AF_INET6, text, address.data()), 1) << text;
  return address;
}

// A value with exactly the given lists and no host.
inline ZenInet addresses(std::vector<uint32_t> ipv4, std::vector<ZenIPv6Address> ipv6) {
  ZenInet value;
  value.setIPv4List(ipv4);
  value.setIPv6List(ipv6);
  return value;
}

// The IPv4 loopback address without a host name.
inline ZenInet loopbackV4() { return addresses({kLoopbackIPv4}, {}); }

// The port the socket is bound to.
inline uint16_t localPortOf(const ZenSocketBase& socket) {
  ZenInet address;
  uint16_t port = 0;
  ZenSocketBase::readLocalAddress(socket.getDescriptor(), address, port);
  return port;
}

// Takes every free descriptor below 1024 while it lives, so that the next sockets get higher ones (which a select
// set cannot hold). taken() is false when the process may not open that many descriptors.
class DescriptorsBelow1024Taken {
 public:
  DescriptorsBelow1024Taken() {
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
      fillers.push_back(fd);
      if (fd >= 1023) break;
    }
  }
  ~DescriptorsBelow1024Taken() {
    for (int fd : fillers) ::close(fd);
  }
  DescriptorsBelow1024Taken(const DescriptorsBelow1024Taken&) = delete;
  DescriptorsBelow1024Taken& operator=(const DescriptorsBelow1024Taken&) = delete;

  bool taken() const { return !fillers.empty() && fillers.back() >= 1023; }

 private:
  std::vector<int> fillers;
};

inline size_t openDescriptorCount() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// The text a ZenSocketException of the code carries.
inline std::string codeText(int code) { return ZenSocketException(code).what(); }

// Runs the operation and returns what it threw ("" when it did not throw).
inline std::string thrownText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// A stream socket whose protected state the tests read and set.
class TestSocket : public ZenSocket {
 public:
  using ZenSocket::ZenSocket;

  uint32_t getState() const { return state; }
  void forceState(uint32_t value) { state = value; }
  bool isIPv6() const { return ipv6; }
  uint16_t getLocalPort() const { return localPort; }
  void makeNonBlocking() {
    blocking = false;
    setDescriptorBlocking(descriptor, false);
  }

  // The peer fields of any stream socket, such as one returned by accept.
  static const ZenInet& peerAddressOf(const ZenSocket& socket) { return socket.*(&TestSocket::peerAddress); }
  static uint16_t peerPortOf(const ZenSocket& socket) { return socket.*(&TestSocket::peerPort); }
};

// A listening socket whose protected state the tests read and set.
class TestServer : public ZenServerSocket {
 public:
  using ZenServerSocket::ZenServerSocket;

  uint32_t getState() const { return state; }
  void forceState(uint32_t value) { state = value; }
  uint16_t getLocalPort() const { return localPort; }
  void makeNonBlocking() {
    blocking = false;
    setDescriptorBlocking(descriptor, false);
  }
  // A fresh unbound descriptor in the given state.
  void recreate(uint32_t value) {
    ::close(descriptor);
    descriptor = -1;
    createDescriptor(true);
    state = value;
  }
};

// A loopback TCP socket on an ephemeral port: listening (on 127.0.0.1, or on both families through [::]
// without IPV6_V6ONLY), or only bound, so that connections to its port are refused. Never accepts.
class LoopbackServer {
 public:
  enum Kind { ListeningIPv4, ListeningDualStack, RefusingIPv4 };

  explicit LoopbackServer(Kind kind) {
    const bool dualStack = kind == ListeningDualStack;
    descriptor = ::socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(descriptor, 0);
    sockaddr_storage address;
    socklen_t length;
    if (dualStack) {
      const int off = 0;
      EXPECT_EQ(::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)), 0);
      length = static_cast<socklen_t>(ZenInet(v6("::")).toSockAddress(address, 0, true));
    } else {
      length = static_cast<socklen_t>(ZenInet(kLoopbackIPv4).toSockAddress(address, 0, false));
    }
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length), 0);
    if (kind != RefusingIPv4) {
      EXPECT_EQ(::listen(descriptor, 64), 0);
    }
    ZenInet bound;
    ZenSocket::readLocalAddress(descriptor, bound, port);
  }
  ~LoopbackServer() { ::close(descriptor); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port = 0;

 private:
  int descriptor = -1;
};

// Accepts until the connection of the client comes: the probe connections that preceded it are dropped.
inline std::unique_ptr<ZenSocket> acceptClient(ZenServerSocket& server, const TestSocket& client) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::unique_ptr<ZenSocket> accepted = server.accept();
    if (TestSocket::peerPortOf(*accepted) == client.getLocalPort()) return accepted;
    accepted->close();
  }
  ADD_FAILURE() << "the client's connection was not accepted";
  return nullptr;
}

// A client connected over IPv4 loopback to a listening socket, and the server side of that connection.
struct ConnectedPair {
  ConnectedPair() : client(std::make_unique<TestSocket>(true, false)) {
    client->open(addresses({kLoopbackIPv4}, {}), server.getLocalPort());
    accepted = acceptClient(server, *client);
  }
  ~ConnectedPair() { server.close(); }

  TestServer server{0};
  std::unique_ptr<TestSocket> client;
  std::unique_ptr<ZenSocket> accepted;
};

}  // namespace testing_support
