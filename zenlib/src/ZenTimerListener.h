#pragma once

#include <cstdint>

// An object that wants a call every so many seconds; a ZenTimerEventManager arms it and calls onTimer once
// the period has passed. The manager does not own it.
class ZenTimerListener {
 public:
  explicit ZenTimerListener(uint64_t period) : period(period) {}
  virtual ~ZenTimerListener() = default;

  // A new period applies from the next arming.
  void setPeriod(uint64_t seconds) { period = seconds; }
  uint64_t getPeriod() const { return period; }

  // Called once the period has passed; true arms the listener again for one more period.
  virtual bool onTimer() = 0;

 private:
  uint64_t period;
};
