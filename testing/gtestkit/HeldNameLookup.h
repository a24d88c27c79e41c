#pragma once

#include "TestSeam.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace testing_support {

// Holds every bounded name lookup of the test build on its own thread, before it asks the resolver, as a resolver
// that does not answer would, until released (at the latest when destroyed). A lookup released goes on to the
// resolver: tests look up names the hosts file answers.
class HeldNameLookup {
 public:
  HeldNameLookup();
  ~HeldNameLookup();
  HeldNameLookup(const HeldNameLookup&) = delete;
  HeldNameLookup& operator=(const HeldNameLookup&) = delete;

  // Waits until count lookups were held, within the timeout.
  bool waitForHeld(size_t count, std::chrono::milliseconds timeout);
  void release();

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    size_t held = 0;
    bool released = false;
  };

  const std::shared_ptr<State> state;
  TestSeam::Setting setting;
};

}  // namespace testing_support
