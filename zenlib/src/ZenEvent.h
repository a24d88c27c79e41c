#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Auto-reset event: one set releases one wait; sets that nobody has waited for yet count as one.
class ZenEvent {
 public:
  // The wait time that means no limit.
  static constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;

  ZenEvent() = default;
  ZenEvent(const ZenEvent&) = delete;
  ZenEvent& operator=(const ZenEvent&) = delete;

  // Signals the event and wakes one waiter.
  void set();

  // Returns once the event is signalled, consuming the signal; throws ZenException when the milliseconds
  // (measured on the monotonic clock) pass first. A signal present when the time is up still counts.
  void wait(uint32_t milliseconds);

 private:
  bool signalled = false;
  std::condition_variable cond;
  std::mutex mutex;
};
