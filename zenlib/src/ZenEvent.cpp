#include "ZenEvent.h"

#include "ZenException.h"

#include <chrono>

void ZenEvent::set() {
  std::lock_guard<std::mutex> guard(mutex);
  signalled = true;
  cond.notify_one();
}

void ZenEvent::wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex);
  const auto isSignalled = [this] { return signalled; };
  if (milliseconds == NO_LIMIT) {
    cond.wait(lock, isSignalled);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The predicate is checked once more when the time is up, so a set racing the time-out is not lost.
    if (!cond.wait_until(lock, deadline, isSignalled)) throw ZenException();
  }
  signalled = false;
}
