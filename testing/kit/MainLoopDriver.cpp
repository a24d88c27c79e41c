/*
 * Drives a main loop on a fake clock by jumping from one timer deadline to the next, so that
 * timers run at their own times without real waiting.
 */
#include "MainLoopDriver.h"

#include "TestSupport.h"

namespace testing_support {

void runFor(platform::MainLoop& loop, FakeClock& clock, FakeClock::Duration span) {
  const FakeClock::Duration end = clock.now() + span;
  loop.runUntilIdle();
  // Deadlines are read anew each round, so timers set by earlier ones count too. With a span of 10
  // and timers at 3 and 12, the clock goes to 3, then 10.
  for (auto next = loop.nextDeadline(); next && *next <= end; next = loop.nextDeadline()) {
    clock.set(*next);
    loop.runUntilIdle();
  }
  clock.set(end);
  loop.runUntilIdle();
}

bool runUntil(platform::MainLoop& loop, FakeClock& clock, const std::function<bool()>& condition,
              FakeClock::Duration fakeLimit, std::chrono::milliseconds realTimeout) {
  const FakeClock::Duration end = clock.now() + fakeLimit;
  while (true) {
    loop.runUntilIdle();
    if (condition()) return true;
    const auto next = loop.nextDeadline();
    if (next && *next <= end) {
      clock.set(*next);
      continue;
    }
    // Nothing pending within the limit: wait for another thread to post or to make the condition hold.
    const bool moved = waitUntil(
        [&] {
          const auto posted = loop.nextDeadline();
          return (posted && *posted <= end) || condition();
        },
        realTimeout);
    // The real timeout applies to each wait anew, not to the whole call.
    if (!moved) return false;
  }
}

}  // namespace testing_support
