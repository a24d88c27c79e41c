#pragma once

#include "FakeClock.h"
#include "Sleeper.h"

#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

// A sleeper that returns at once: it records each sleep, advances the fake clock by its length, then runs the
// hook, which may change what the sleeping code looks at next. Puts itself in force while it lives.
class FakeSleeper final : public platform::Sleeper {
 public:
  using Duration = platform::ClockSource::Duration;
  using Hook = std::function<void(Duration)>;

  explicit FakeSleeper(FakeClock& clock, Hook hook = {}) : clock(clock), hook(std::move(hook)) {
    platform::setSleeper(this);
  }
  ~FakeSleeper() override { platform::setSleeper(nullptr); }
  FakeSleeper(const FakeSleeper&) = delete;
  FakeSleeper& operator=(const FakeSleeper&) = delete;

  void sleepFor(Duration duration) override {
    {
      std::lock_guard guard(lock);
      recorded.push_back(duration);
    }
    clock.advance(duration);
    if (hook) hook(duration);
  }

  std::vector<Duration> sleeps() const {
    std::lock_guard guard(lock);
    return recorded;
  }

 private:
  FakeClock& clock;
  Hook hook;
  mutable std::mutex lock;
  std::vector<Duration> recorded;
};

}  // namespace testing_support
