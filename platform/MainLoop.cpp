/*
 * Keeps pending tasks in a map sorted by due time and posting number. Every way of posting ends in
 * add, which wakes the loop; run and runUntilIdle take due tasks from the front and call them with
 * the lock released, so a task may itself post, cancel or stop. Cancelling removes matching
 * entries and has no effect on a task already taken.
 */
#include "MainLoop.h"

#include <atomic>
#include <vector>

namespace platform {
namespace {

MainLoop processLoop;
std::atomic<MainLoop*> loopInForce{&processLoop};

}  // namespace

MainLoop::MainLoop() : mainThread(std::this_thread::get_id()) {}

MainLoop::~MainLoop() { dropPending(); }

void MainLoop::post(Task task) { add(Duration::zero(), Pending{std::nullopt, 0, std::move(task)}); }

void MainLoop::postDelayed(DelayKey key, Duration delay, Task task) {
  add(delay, Pending{std::move(key), 0, std::move(task)});
}

void MainLoop::cancelDelayed(const DelayKey& key) {
  drop([&](const Pending& task) { return task.key == key; });
}

MainLoop::TimerId MainLoop::startTimer(Duration delay, Task task) {
  TimerId timer;
  {
    std::lock_guard guard(lock);
    // Ids start at 1, since tasks that are not timers carry 0.
    timer = ++lastTimer;
  }
  add(delay, Pending{std::nullopt, timer, std::move(task)});
  return timer;
}

void MainLoop::cancelTimer(TimerId timer) {
  drop([&](const Pending& task) { return task.timer == timer; });
}

void MainLoop::dropPending() {
  drop([](const Pending&) { return true; });
}

void MainLoop::drop(const std::function<bool(const Pending&)>& matches) {
  std::vector<Pending> dropped;
  std::lock_guard guard(lock);
  for (auto entry = pending.begin(); entry != pending.end();) {
    if (matches(entry->second)) {
      dropped.push_back(std::move(entry->second));
      entry = pending.erase(entry);
    } else {
      ++entry;
    }
  }
  // The guard goes first: the dropped tasks end after the lock is released.
}

bool MainLoop::isMainThread() const {
  std::lock_guard guard(lock);
  return std::this_thread::get_id() == mainThread;
}

void MainLoop::run() {
  std::unique_lock guard(lock);
  mainThread = std::this_thread::get_id();
  while (!stopRequested) {
    if (auto task = takeDue()) {
      guard.unlock();
      (*task)();
      task.reset();
      guard.lock();
    } else if (pending.empty()) {
      changed.wait(guard);
    } else {
      // An earlier task posted meanwhile notifies the condition, and the next pass works out the
      // wait from the new front.
      monotonicClock().waitUntil(changed, guard, std::get<0>(pending.begin()->first));
    }
  }
  // Cleared on the way out, so the loop can be run again.
  stopRequested = false;
}

void MainLoop::stop() {
  std::lock_guard guard(lock);
  stopRequested = true;
  changed.notify_all();
}

std::optional<MainLoop::Duration> MainLoop::nextDeadline() const {
  std::lock_guard guard(lock);
  if (pending.empty()) return std::nullopt;
  return std::get<0>(pending.begin()->first);
}

size_t MainLoop::runUntilIdle() {
  size_t ran = 0;
  std::unique_lock guard(lock);
  // Each pass reads the clock again, so a task that keeps posting with no delay keeps this loop
  // going.
  while (auto task = takeDue()) {
    guard.unlock();
    (*task)();
    task.reset();
    ++ran;
    guard.lock();
  }
  return ran;
}

void MainLoop::add(Duration delay, Pending task) {
  // A negative delay counts as zero, so it cannot put a task ahead of those already due.
  const Duration due = monotonicClock().now() + std::max(delay, Duration::zero());
  std::lock_guard guard(lock);
  // The counter keeps keys unique and ties in posting order: the first two tasks, both due at 100,
  // get {100, 1} and {100, 2}.
  pending.emplace(Order{due, ++postings}, std::move(task));
  changed.notify_all();
}

std::optional<MainLoop::Task> MainLoop::takeDue() {
  if (pending.empty() || std::get<0>(pending.begin()->first) > monotonicClock().now()) return std::nullopt;
  Task task = std::move(pending.begin()->second.task);
  pending.erase(pending.begin());
  return task;
}

MainLoop& mainLoop() { return *loopInForce.load(std::memory_order_acquire); }

void setMainLoop(MainLoop* loop) { loopInForce.store(loop ? loop : &processLoop, std::memory_order_release); }

}  // namespace platform
