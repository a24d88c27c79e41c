#include "MCUMsgTimed.h"

namespace {

MCUMsgTimed::TimePoint monotonicSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::steady_clock::now());
}

}  // namespace

std::atomic<MCUMsgTimed::ClockSource> MCUMsgTimed::s_clockSource{&monotonicSeconds};
std::atomic<MCUMsgTimed::TimePoint> MCUMsgTimed::s_now{monotonicSeconds()};

MCUMsgTimed::MCUMsgTimed() : m_sendCount(0) {}

MCUMsgTimed::~MCUMsgTimed() = default;

void MCUMsgTimed::updateNow() { s_now = s_clockSource.load()(); }

MCUMsgTimed::TimePoint MCUMsgTimed::now() { return s_now; }

void MCUMsgTimed::setClockSource(ClockSource source) { s_clockSource = source ? source : &monotonicSeconds; }

void MCUMsgTimed::armDeadline(uint32_t seconds) {
  ++m_sendCount;
  m_deadline = now() + std::chrono::seconds(seconds);
}

bool MCUMsgTimed::isExpired() const { return m_deadline && *m_deadline < now(); }

bool MCUMsgTimed::isExhausted() const { return m_sendCount > s_maxResends; }
