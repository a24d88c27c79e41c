/*
 * Runs tasks on detached workers that are never retired, adding one whenever queued tasks
 * outnumber the idle workers.
 */
#include "ConcurrentQueue.h"

#include "ThreadName.h"

#include <thread>

namespace platform {

ConcurrentQueue& ConcurrentQueue::global() {
  static ConcurrentQueue* const queue = new ConcurrentQueue;
  return *queue;
}

void ConcurrentQueue::async(Task task) {
  std::lock_guard guard(lock);
  tasks.push_back(std::move(task));
  // The idle count includes workers woken but yet to take a task: with one idle and two tasks
  // queued, a second thread starts.
  if (idleWorkers < tasks.size()) {
    std::thread([this] { work(); }).detach();
    ++idleWorkers;
  }
  changed.notify_one();
}

void ConcurrentQueue::work() {
  nameCurrentThread("global queue");
  std::unique_lock guard(lock);
  while (true) {
    changed.wait(guard, [this] { return !tasks.empty(); });
    Task task = std::move(tasks.front());
    tasks.pop_front();
    --idleWorkers;
    guard.unlock();
    task();
    guard.lock();
    ++idleWorkers;
  }
}

}  // namespace platform
