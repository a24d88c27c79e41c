#pragma once

#include "ClockSource.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

namespace platform {

// Names a delayed task by its target object and the name of the operation it performs, so that a cancel can
// drop every pending task of that pair.
struct DelayKey {
  const void* object = nullptr;
  std::string selector;

  bool operator==(const DelayKey&) const = default;
};

// The application's main loop: tasks posted from any thread run one at a time on the main thread, in the order
// of their due time, then of their posting. A task never runs inside the call that posts it, even with no delay.
class MainLoop {
 public:
  using Task = std::function<void()>;
  using Duration = ClockSource::Duration;
  using TimerId = uint64_t;

  // The constructing thread is the main thread until a thread calls run.
  MainLoop();
  // Drops what is pending. Another thread may have posted just before and ended unjoined (a loader's thread
  // delivering a result): the loop's lock orders that post before its task goes.
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void post(Task task);
  void postDelayed(DelayKey key, Duration delay, Task task);
  // Drops every pending task of the key.
  void cancelDelayed(const DelayKey& key);
  // Drops every pending task: at the program's end, while what their captures hold can still go.
  void dropPending();

  // A one-shot timer; cancelling one that has fired or was cancelled does nothing.
  TimerId startTimer(Duration delay, Task task);
  void cancelTimer(TimerId timer);

  bool isMainThread() const;

  // Makes the calling thread the main thread and runs tasks as they fall due until stop is called.
  void run();
  // Makes run return after the task in progress; a stop before run makes the next run return at once.
  void stop();

  // The due time of the earliest pending task, if any.
  std::optional<Duration> nextDeadline() const;
  // Runs on the calling thread every task due by now, including those that fall due meanwhile; returns how many.
  size_t runUntilIdle();

 private:
  struct Pending {
    std::optional<DelayKey> key;
    TimerId timer = 0;
    Task task;
  };
  using Order = std::tuple<Duration, uint64_t>;

  void add(Duration delay, Pending pending);
  // Removes the pending tasks that match. A task ends outside the lock, here as after it ran: its captures may
  // hold the last reference to an object whose destructor uses the loop.
  void drop(const std::function<bool(const Pending&)>& matches);
  // Takes the earliest task when it is due; the lock is held.
  std::optional<Task> takeDue();

  mutable std::mutex lock;
  std::condition_variable_any changed;
  std::map<Order, Pending> pending;
  uint64_t postings = 0;
  TimerId lastTimer = 0;
  bool stopRequested = false;
  std::thread::id mainThread;
};

// The loop in force: the process's own unless a test has put another in place.
MainLoop& mainLoop();

// Puts a loop in force for the whole process; nullptr restores the process's own. The loop must outlive its use.
void setMainLoop(MainLoop* loop);

}  // namespace platform
