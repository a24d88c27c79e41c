#pragma once

#include "ConsultationRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class VisioClient;

namespace consultation {

// The application's messages thread: takes the client's messages every 10 ms and keeps them in order.
class MessagesThread {
 public:
  explicit MessagesThread(VisioClient& client);
  // Stops the thread; the messages taken stay.
  ~MessagesThread();
  MessagesThread(const MessagesThread&) = delete;
  MessagesThread& operator=(const MessagesThread&) = delete;

  void stop();
  std::vector<TakenMessage> taken() const;
  // Waits until a message of the type has been taken; false when none came within the time-out.
  bool waitForType(uint32_t type, std::chrono::milliseconds timeout);
  // Waits until a message that passes the test has been taken; false when none came within the time-out.
  bool waitFor(const std::function<bool(const VisioMessage&)>& test, std::chrono::milliseconds timeout);
  // Waits until the client's queue has been found empty by a look that began after this call, so that every
  // message queued before it has been taken; false when that did not happen within the time-out.
  bool waitUntilQueueEmpty(std::chrono::milliseconds timeout);

 private:
  void run();

  VisioClient& client;
  mutable std::mutex lock;
  std::condition_variable changed;
  std::vector<TakenMessage> messages;
  // Looks that found the client's queue empty.
  uint64_t emptyLooks = 0;
  bool stopping = false;
  std::thread thread;
};

}  // namespace consultation
