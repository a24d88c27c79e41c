#include "CKeepAlive.h"

namespace whiteboard {

CKeepAlive::CKeepAlive(uint64_t idleLimitSeconds, Clock clock, std::function<void()> onExpired)
    : ZenTimerListener(1),
      m_idleLimitSeconds(idleLimitSeconds),
      m_clock(std::move(clock)),
      m_onExpired(std::move(onExpired)),
      m_lastActivity(m_clock()) {}

CKeepAlive::~CKeepAlive() = default;

void CKeepAlive::touch() {
  const uint64_t now = m_clock();
  std::lock_guard lock(m_lock);
  m_lastActivity = now;
}

bool CKeepAlive::onTimer() {
  const uint64_t now = m_clock();
  {
    std::lock_guard lock(m_lock);
    if (now < m_lastActivity + m_idleLimitSeconds) return true;
    m_lastActivity = now;
  }
  m_onExpired();
  return true;
}

}  // namespace whiteboard
