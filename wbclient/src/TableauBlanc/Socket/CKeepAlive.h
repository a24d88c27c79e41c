#pragma once

#include "ZenTimerListener.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace whiteboard {

// Counts the whole seconds of the monotonic clock since the last transfer, on a one-second timer; after the idle
// limit it expires once and counts again from then.
class CKeepAlive : public ZenTimerListener {
 public:
  CKeepAlive(uint64_t idleLimitSeconds, std::function<void()> onExpired);
  ~CKeepAlive() override;

  // Any transfer: the idle count starts again.
  void touch();
  // Always true: the timer stays armed.
  bool onTimer() override;

 private:
  std::mutex m_lock;
  const uint64_t m_idleLimitSeconds;
  const std::function<void()> m_onExpired;
  uint64_t m_lastActivity;
};

}  // namespace whiteboard
