/*
 * Runs a worker that waits for each deadline on a condition variable and calls the slice with the
 * state lock released. From outside, start and stop take the control lock before the state lock; a
 * stop from within a slice takes the state lock alone and leaves the join to a later start, stop
 * or destructor.
 */
#include "AudioIoThread.h"

#include "ClockSource.h"
#include "ThreadName.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<int> threadsAlive{0};
// The device thread whose slice the calling thread runs, if any.
thread_local const AudioIoThread* currentThread = nullptr;

}  // namespace

AudioIoThread::~AudioIoThread() { stop(); }

void AudioIoThread::start(std::chrono::nanoseconds period, Slice slice) {
  std::lock_guard control(controlLock);
  std::thread ended;
  {
    std::lock_guard guard(lock);
    if (worker.joinable() && !stopping) return;
    // A thread stopped from its own slice is still to be joined.
    ended = std::move(worker);
  }
  // Joined without the state lock, which the ending thread needs to leave its loop, and before
  // stopping is cleared, or that thread could miss the request.
  if (ended.joinable()) ended.join();
  std::lock_guard guard(lock);
  stopping = false;
  ++threadsAlive;
  worker = std::thread([this, start = monotonicClock().now(), period, slice = std::move(slice)] {
    run(start, period, slice);
    --threadsAlive;
  });
}

void AudioIoThread::stop() {
  if (currentThread == this) {
    std::lock_guard guard(lock);
    stopping = true;
    return;
  }
  std::lock_guard control(controlLock);
  std::thread ending;
  {
    std::lock_guard guard(lock);
    stopping = true;
    ending = std::move(worker);
  }
  // Ends the wait for the next deadline early.
  wake.notify_all();
  if (ending.joinable()) ending.join();
}

bool AudioIoThread::isRunning() const {
  std::lock_guard guard(lock);
  return worker.joinable() && !stopping;
}

int AudioIoThread::liveThreads() { return threadsAlive; }

void AudioIoThread::run(std::chrono::nanoseconds start, std::chrono::nanoseconds period, const Slice& slice) {
  nameCurrentThread(threadName);
  currentThread = this;
  const ClockSource& clock = monotonicClock();
  std::unique_lock guard(lock);
  for (int64_t slices = 1; !stopping;) {
    // Overdue slices run back to back: with a 20 ms period, a second slice that ends at 65 ms is
    // followed at once by the third, due at 60.
    auto deadline = start + period * slices;
    if (clock.now() < deadline) {
      clock.waitUntil(wake, guard, deadline);
      continue;
    }
    guard.unlock();
    slice();
    guard.lock();
    ++slices;
  }
}

}  // namespace platform
