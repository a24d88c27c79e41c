/*
 * Blocks until the finished flag is set or the deadline, a clock reading rather than a length of
 * time, is reached, rechecking after each wake.
 */
#include "ContactState.h"

void ContactState::waitFinished(platform::ClockSource::Duration deadline) const {
  const platform::ClockSource& clock = platform::monotonicClock();
  std::unique_lock<std::mutex> guard(lock);
  while (!fields.finished && clock.now() < deadline) clock.waitUntil(finishedEvent, guard, deadline);
}
