/*
 * Counts sendings and judges deadlines against a shared clock value that moves only when updateNow
 * is called; without those calls no deadline passes.
 */
#include "MCUMsgTimed.h"

#include "ClockSource.h"

namespace {

MCUMsgTimed::TimePoint monotonicSeconds() {
  return MCUMsgTimed::TimePoint(std::chrono::seconds(platform::monotonicClock().wholeSeconds()));
}

}  // namespace

std::atomic<MCUMsgTimed::TimePoint> MCUMsgTimed::s_now{monotonicSeconds()};

MCUMsgTimed::MCUMsgTimed() : m_sendCount(0) {}

MCUMsgTimed::~MCUMsgTimed() = default;

void MCUMsgTimed::updateNow() { s_now = monotonicSeconds(); }

MCUMsgTimed::TimePoint MCUMsgTimed::now() { return s_now; }

void MCUMsgTimed::armDeadline(uint32_t seconds) {
  ++m_sendCount;
  m_deadline = now() + std::chrono::seconds(seconds);
}

// The comparison is strict: armed at second 100 for 2 seconds, a request expires at 103, not 102.
bool MCUMsgTimed::isExpired() const { return m_deadline && *m_deadline < now(); }

bool MCUMsgTimed::isExhausted() const { return m_sendCount > s_maxResends; }
