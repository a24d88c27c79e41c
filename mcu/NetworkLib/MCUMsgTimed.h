#pragma once

#include "MCUMsg.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

// The base of every request: its resend clock. Deadlines are set from and compared with one shared "now" in whole
// seconds of the monotonic clock in force, refreshed only by updateNow, so a change of the wall clock cannot stall or
// hurry resends and testing a request costs one comparison.
class MCUMsgTimed : public MCUMsg {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::seconds>;

  // Sendings after the first; a request is sent at most s_maxResends + 1 times.
  static constexpr int32_t s_maxResends = 3;

  MCUMsgTimed();
  ~MCUMsgTimed() override;

  // Refreshes the shared "now" from the monotonic clock. Safe on any thread.
  static void updateNow();
  static TimePoint now();

  // Counts one sending and sets the deadline to "now" plus the seconds.
  void armDeadline(uint32_t seconds);
  // True once "now" has passed the deadline; never for a request not yet sent.
  bool isExpired() const;
  // True from the fourth sending on.
  bool isExhausted() const;

  // Ends the wait for the answer.
  void cancel() { cancelBecause("ack canceled"); }
  // Ends the wait for the answer with the reason, which the waiter gets as a std::logic_error.
  virtual void cancelBecause(const std::string& reason) = 0;

 private:
  static std::atomic<TimePoint> s_now;

  std::optional<TimePoint> m_deadline;
  int32_t m_sendCount;
};
