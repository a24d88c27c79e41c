#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// A named queue whose tasks run one at a time, in posting order, on a thread of its own that carries the name.
class SerialQueue {
 public:
  using Task = std::function<void()>;

  explicit SerialQueue(std::string name);
  // Runs the tasks already posted, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return queueName; }
  void async(Task task);

 private:
  void work();

  const std::string queueName;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Task> tasks;
  bool closing = false;
  std::thread worker;
};

}  // namespace platform
