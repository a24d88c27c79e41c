#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// A TCP listener on loopback that never accepts, as an overwhelmed server: once its accept queue holds backlog + 1
// connections, the system drops every further connection request unanswered, and a client's connect would retry
// for minutes. A connection stays in the queue after its client closed it.
class UnacceptingListener {
 public:
  enum class Loopback { kIPv4, kIPv6 };

  // Throws std::runtime_error when it cannot listen.
  UnacceptingListener(int backlog, Loopback loopback = Loopback::kIPv4);
  ~UnacceptingListener();
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;

  uint16_t port() const { return listeningPort; }
  // The connections waiting in the accept queue: backlog + 1 once it is full.
  size_t queued() const;
  // Fills the accept queue with connections of the test's own, each one established before the next. Throws
  // std::runtime_error when one does not get in within the test kit's patience.
  void fill();

 private:
  const int backlog;
  const Loopback loopback;
  int listeningDescriptor = -1;
  uint16_t listeningPort = 0;
  std::vector<int> fillers;
};

}  // namespace testing_support
