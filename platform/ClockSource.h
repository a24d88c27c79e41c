#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace platform {

// The monotonic clock every deadline, time-out, resend and keep-alive reads: time since an arbitrary start that
// never goes back, so a step of the wall clock or a change of daylight-saving time neither stalls nor hurries
// anything. Tests put a clock of their own in force and advance it instead of waiting.
class ClockSource {
 public:
  using Duration = std::chrono::nanoseconds;

  virtual ~ClockSource() = default;

  virtual Duration now() const = 0;
  // Whole seconds, for the counts kept in seconds.
  uint64_t wholeSeconds() const { return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now()).count()); }

  // Waits on the condition until it is notified or this clock reaches the deadline; it may also return early,
  // so the caller checks its state and the deadline again.
  template <class Lock>
  void waitUntil(std::condition_variable_any& condition, Lock& lock, Duration deadline) const {
    condition.wait_for(lock, longestWait(deadline));
  }

  // Blocks the calling thread until this clock reaches the deadline.
  void sleepUntil(Duration deadline) const;

  // The system's monotonic clock.
  static const ClockSource& system();

 protected:
  // The longest real time a waiter may block before it must look at this clock again.
  virtual std::chrono::steady_clock::duration longestWait(Duration deadline) const = 0;
};

// The clock in force: the system's unless a test has put another in place.
const ClockSource& monotonicClock();

// Puts a clock in force for the whole process; nullptr restores the system's. The clock must outlive its use.
void setMonotonicClock(const ClockSource* clock);

}  // namespace platform
