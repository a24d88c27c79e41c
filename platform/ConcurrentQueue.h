#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// The process's global concurrent queue: each task runs on a worker thread as soon as one is free; a task that
// finds every worker busy (a long wait among them) gets a new one, so tasks never wait behind each other.
class ConcurrentQueue {
 public:
  using Task = std::function<void()>;

  // Lives until the process ends: its workers may still run tasks while static objects are destroyed.
  static ConcurrentQueue& global();

  void async(Task task);

 private:
  ConcurrentQueue() = default;
  void work();

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Task> tasks;
  size_t idleWorkers = 0;
};

}  // namespace platform
