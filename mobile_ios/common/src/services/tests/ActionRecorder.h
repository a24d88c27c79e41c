#pragma once

#include "Action.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A slot that keeps what it is handed, with when and on which thread, and lets the test wait for it.
class ActionRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    ActionPtr action;
    Clock::time_point when;
    std::thread::id thread;
  };

  // The slot to connect; the hook, when set, runs first (it may throw).
  std::function<void(const ActionPtr&)> slot() {
    return [this](const ActionPtr& action) {
      std::function<void(const ActionPtr&)> before;
      {
        std::lock_guard<std::mutex> guard(lock);
        before = hook;
      }
      if (before) before(action);
      std::lock_guard<std::mutex> guard(lock);
      entries.push_back({action, Clock::now(), std::this_thread::get_id()});
      changed.notify_all();
    };
  }

  void setHook(std::function<void(const ActionPtr&)> run) {
    std::lock_guard<std::mutex> guard(lock);
    hook = std::move(run);
  }

  // True once count actions were recorded.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = testing_support::patience()) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return entries.size() >= count; });
  }

  // Waits for the next action after those already taken by next, and hands it over; null after the time-out.
  ActionPtr next(std::chrono::milliseconds timeout = testing_support::patience()) {
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, timeout, [&] { return entries.size() > taken; })) return nullptr;
    return entries[taken++].action;
  }

  // Waits for the next answer, which must be the expected request's (a failure otherwise), and tells its result.
  bool answered(ActionType expected, std::chrono::milliseconds timeout = testing_support::patience()) {
    const ActionPtr answer = next(timeout);
    if (!answer || !answer->is(expected)) {
      ADD_FAILURE() << "no answer to request " << static_cast<int>(expected);
      return false;
    }
    return answer->get<bool>("result");
  }

  std::vector<Entry> all() {
    std::lock_guard<std::mutex> guard(lock);
    return entries;
  }

  std::vector<int32_t> codes() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int32_t> found;
    for (const Entry& entry : entries) found.push_back(entry.action->code());
    return found;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Entry> entries;
  size_t taken = 0;
  std::function<void(const ActionPtr&)> hook;
};
