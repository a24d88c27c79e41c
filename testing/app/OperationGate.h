#pragma once

#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

// Holds a thread inside an operation until the test opens the gate: the test's hook calls pass, the test waits
// for the thread to be inside, does what it must meanwhile, then opens. A gate never opened lets the thread go
// after the bound, so a failing test cannot hang.
class OperationGate {
 public:
  static constexpr std::chrono::seconds kBound{30};

  void pass() {
    std::unique_lock<std::mutex> guard(lock);
    ++entered;
    changed.notify_all();
    changed.wait_for(guard, kBound, [this] { return opened; });
  }

  // True once as many threads as asked are inside (or went through).
  bool waitEntered(int threads = 1, std::chrono::milliseconds timeout = testing_support::patience()) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return entered >= threads; });
  }

  void open() {
    std::lock_guard<std::mutex> guard(lock);
    opened = true;
    changed.notify_all();
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  bool opened = false;
};

}  // namespace testing_support
