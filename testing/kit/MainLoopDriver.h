#pragma once

#include "FakeClock.h"
#include "MainLoop.h"
#include "TestSupport.h"

#include <chrono>
#include <functional>

namespace testing_support {

// Puts a fresh main loop in force for the process while it lives; the constructing thread is its main thread.
class ScopedMainLoop {
 public:
  ScopedMainLoop() { platform::setMainLoop(&loop); }
  ~ScopedMainLoop() { platform::setMainLoop(nullptr); }
  ScopedMainLoop(const ScopedMainLoop&) = delete;
  ScopedMainLoop& operator=(const ScopedMainLoop&) = delete;

  platform::MainLoop& operator*() { return loop; }
  platform::MainLoop* operator->() { return &loop; }

 private:
  platform::MainLoop loop;
};

// Runs the loop on the calling thread through the given span of fake time: the clock moves to each deadline in
// turn and the tasks due then run, then the clock moves to the end of the span.
void runFor(platform::MainLoop& loop, FakeClock& clock, FakeClock::Duration span);

// Runs the loop as runFor does until the condition holds. False when it still does not hold after the fake-time
// limit, or after the real time-out while no task is pending (work of other threads may post one meanwhile).
bool runUntil(platform::MainLoop& loop, FakeClock& clock, const std::function<bool()>& condition,
              FakeClock::Duration fakeLimit = std::chrono::hours(1),
              std::chrono::milliseconds realTimeout = testing_support::patience());

}  // namespace testing_support
