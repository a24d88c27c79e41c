#pragma once

#include "ZenTimerListener.h"

#include <cstdint>
#include <functional>
#include <mutex>

// Keeps the connection to the session server from going idle: ticking every second on the session thread, it
// makes the keep-alive call once idlePeriod seconds have passed without a frame written or read. Time is whole
// seconds of the monotonic clock, the timer manager's clock, so a step of the wall clock neither fires nor
// stalls it.
class QZKeepAlive : public ZenTimerListener {
 public:
  // The keep-alive call, given the idle period as its reply time-out in seconds.
  using Call = std::function<void(uint32_t)>;

  QZKeepAlive(uint64_t idlePeriod, Call call);
  ~QZKeepAlive() override;

  // A frame was written or read: the idle count starts again.
  void Reset();
  // Makes the call when the idle period has passed since the last activity; always stays armed.
  bool onTimer() override;

  uint64_t getIdlePeriod() const { return idlePeriod; }

 private:
  std::mutex lock;  // guards lastActivity
  uint64_t lastActivity;
  const uint64_t idlePeriod;
  const Call call;
};
