/*
 * Compares an activity stamp, renewed by Reset, with the monotonic clock at each tick.
 */
#include "QZKeepAlive.h"

#include "ClockSource.h"

QZKeepAlive::QZKeepAlive(uint64_t idlePeriod, Call call)
    : ZenTimerListener(1),
      lastActivity(platform::monotonicClock().wholeSeconds()),
      idlePeriod(idlePeriod),
      call(std::move(call)) {}

QZKeepAlive::~QZKeepAlive() = default;

void QZKeepAlive::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  lastActivity = platform::monotonicClock().wholeSeconds();
}

bool QZKeepAlive::onTimer() {
  const uint64_t now = platform::monotonicClock().wholeSeconds();
  {
    std::lock_guard<std::mutex> guard(lock);
    if (now - lastActivity < idlePeriod) return true;
    lastActivity = now;
  }
  // Made after the lock is released: the mutex is not recursive, so a call that reached Reset on
  // this thread would deadlock.
  call(static_cast<uint32_t>(idlePeriod));
  return true;
}
