#pragma once

#include "ClockSource.h"

#include <atomic>
#include <chrono>

namespace testing_support {

// A monotonic clock that moves only when the test advances it. Threads waiting on it look at it again every
// millisecond of real time, so an advance releases them promptly whatever they wait on.
class FakeClock final : public platform::ClockSource {
 public:
  explicit FakeClock(Duration start = std::chrono::hours(1)) : current(start.count()) {}

  Duration now() const override { return Duration(current.load()); }
  void advance(Duration step) { current += step.count(); }
  // Moves the clock to a later time; an earlier one is ignored, as a monotonic clock never goes back.
  void set(Duration time) {
    auto seen = current.load();
    while (seen < time.count() && !current.compare_exchange_weak(seen, time.count())) {
    }
  }

 protected:
  std::chrono::steady_clock::duration longestWait(Duration deadline) const override {
    return now() >= deadline ? std::chrono::steady_clock::duration::zero() : std::chrono::milliseconds(1);
  }

 private:
  std::atomic<Duration::rep> current;
};

// Puts a fake clock in force for the process while it lives, then restores the system's.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(FakeClock::Duration start = std::chrono::hours(1)) : clock(start) {
    platform::setMonotonicClock(&clock);
  }
  ~ScopedFakeClock() { platform::setMonotonicClock(nullptr); }
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  FakeClock& operator*() { return clock; }
  FakeClock* operator->() { return &clock; }

 private:
  FakeClock clock;
};

}  // namespace testing_support
