/*
 * A worker thread takes tasks from the front of a deque that async fills at the back, both under
 * one lock.
 */
#include "SerialQueue.h"

#include "ThreadName.h"

namespace platform {

SerialQueue::SerialQueue(std::string name) : queueName(std::move(name)), worker([this] { work(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock);
    closing = true;
  }
  changed.notify_one();
  worker.join();
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard guard(lock);
    tasks.push_back(std::move(task));
  }
  changed.notify_one();
}

void SerialQueue::work() {
  nameCurrentThread(queueName);
  std::unique_lock guard(lock);
  while (true) {
    changed.wait(guard, [this] { return closing || !tasks.empty(); });
    // Empty here means closing, so the tasks still queued run before the thread ends.
    if (tasks.empty()) return;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    // Released so that the task can post to its own queue.
    guard.unlock();
    task();
    guard.lock();
  }
}

}  // namespace platform
