/*
 * Compares the time of the last transfer with the clock on each timer tick; the lock guards that
 * time between touch() and the timer.
 */
#include "CKeepAlive.h"

#include "ClockSource.h"

namespace whiteboard {

namespace {

uint64_t monotonicSeconds() { return platform::monotonicClock().wholeSeconds(); }

}  // namespace

CKeepAlive::CKeepAlive(uint64_t idleLimitSeconds, std::function<void()> onExpired)
    : ZenTimerListener(1),
      m_idleLimitSeconds(idleLimitSeconds),
      m_onExpired(std::move(onExpired)),
      m_lastActivity(monotonicSeconds()) {}

CKeepAlive::~CKeepAlive() = default;

void CKeepAlive::touch() {
  const uint64_t now = monotonicSeconds();
  std::lock_guard lock(m_lock);
  m_lastActivity = now;
}

bool CKeepAlive::onTimer() {
  const uint64_t now = monotonicSeconds();
  {
    std::lock_guard lock(m_lock);
    if (now < m_lastActivity + m_idleLimitSeconds) return true;
    m_lastActivity = now;
  }
  // Called after the lock is released, so that the callback can itself call touch() without
  // deadlock.
  m_onExpired();
  return true;
}

}  // namespace whiteboard
