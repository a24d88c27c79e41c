/*
 * Parks new threads on a condition variable while a process-wide flag is closed.
 */
#include "ThreadStartGate.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex gateLock;
std::condition_variable gateChanged;
bool closed = false;
size_t heldThreads = 0;

}  // namespace

namespace testing_support {

ThreadStartGate::ThreadStartGate() {
  std::lock_guard<std::mutex> guard(gateLock);
  closed = true;
}

ThreadStartGate::~ThreadStartGate() { open(); }

void ThreadStartGate::open() {
  {
    std::lock_guard<std::mutex> guard(gateLock);
    closed = false;
  }
  gateChanged.notify_all();
}

size_t ThreadStartGate::held() const {
  std::lock_guard<std::mutex> guard(gateLock);
  // May stay above zero briefly after open, since each woken thread must retake the lock before it
  // lowers the count.
  return heldThreads;
}

}  // namespace testing_support

void zenThreadBeforeBeginForTesting() {
  std::unique_lock<std::mutex> guard(gateLock);
  ++heldThreads;
  gateChanged.wait(guard, [] { return !closed; });
  --heldThreads;
}
