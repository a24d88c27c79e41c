#include "MessagesThread.h"

#include "VisioClient.h"

#include <algorithm>

namespace consultation {

MessagesThread::MessagesThread(VisioClient& client) : client(client), thread([this] { run(); }) {}

MessagesThread::~MessagesThread() { stop(); }

void MessagesThread::stop() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

std::vector<TakenMessage> MessagesThread::taken() const {
  std::lock_guard guard(lock);
  return messages;
}

bool MessagesThread::waitForType(uint32_t type, std::chrono::milliseconds timeout) {
  return waitFor([type](const VisioMessage& message) { return message.type == type; }, timeout);
}

bool MessagesThread::waitFor(const std::function<bool(const VisioMessage&)>& test, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock);
  return changed.wait_for(guard, timeout, [&] {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const TakenMessage& taken) { return test(*taken.message); });
  });
}

bool MessagesThread::waitUntilQueueEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock);
  // A look under way at this call may have begun before the last message was queued; the one after it has not.
  const uint64_t wanted = emptyLooks + 2;
  return changed.wait_for(guard, timeout, [&] { return emptyLooks >= wanted; });
}

void MessagesThread::run() {
  std::unique_lock guard(lock);
  while (!stopping) {
    guard.unlock();
    std::shared_ptr<VisioMessage> message = client.getMessage();
    guard.lock();
    if (message) {
      messages.push_back({std::move(message), std::chrono::steady_clock::now()});
      changed.notify_all();
      continue;
    }
    ++emptyLooks;
    changed.notify_all();
    // The application's pace: one look every 10 ms while the queue is empty.
    changed.wait_for(guard, std::chrono::milliseconds(10), [&] { return stopping; });
  }
}

}  // namespace consultation
