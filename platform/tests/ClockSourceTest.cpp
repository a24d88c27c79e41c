/*
 * Checks the real monotonic clock and the fake one that tests put in its place. Code reaches the
 * current clock through monotonicClock(), which yields the system clock unless a ScopedFakeClock
 * is alive. The fake is therefore a scoped swap of global state, and its time changes by advance()
 * and set() alone. The last test adds a second thread to show that moving the fake wakes a
 * sleeper.
 */
#include "ClockSource.h"

#include "FakeClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace

TEST(ClockSource, SystemClockNeverGoesBackAndCountsWholeSeconds) {
  const platform::ClockSource& clock = platform::ClockSource::system();
  EXPECT_EQ(&platform::monotonicClock(), &clock);
  auto previous = clock.now();
  for (int read = 0; read < 1000; ++read) {
    const auto current = clock.now();
    ASSERT_GE(current, previous);
    previous = current;
  }
  // Two direct reads bracket wholeSeconds(), because the second may turn between calls and an
  // exact comparison would then fail now and again.
  const uint64_t before = static_cast<uint64_t>(std::chrono::floor<seconds>(clock.now()).count());
  const uint64_t whole = clock.wholeSeconds();
  EXPECT_GE(whole, before);
  EXPECT_LE(whole, static_cast<uint64_t>(std::chrono::floor<seconds>(clock.now()).count()));
}

TEST(ClockSource, SystemClockSleepsUntilTheDeadline) {
  const platform::ClockSource& clock = platform::ClockSource::system();
  const auto deadline = clock.now() + milliseconds(20);
  clock.sleepUntil(deadline);
  EXPECT_GE(clock.now(), deadline);
}

TEST(ClockSource, FakeClockIsInForceWhileItLivesAndMovesOnlyForward) {
  {
    testing_support::ScopedFakeClock fake(seconds(100));
    EXPECT_EQ(&platform::monotonicClock(), &*fake);
    EXPECT_EQ(platform::monotonicClock().now(), seconds(100));
    EXPECT_EQ(platform::monotonicClock().wholeSeconds(), 100u);

    // 100 s plus 1.5 s gives 101.5 s, which wholeSeconds() rounds down to 101. Setting 50 s
    // afterwards would go back, so the time stays at 101500 ms.
    fake->advance(milliseconds(1500));
    EXPECT_EQ(platform::monotonicClock().wholeSeconds(), 101u);
    fake->set(seconds(50));
    EXPECT_EQ(platform::monotonicClock().now(), milliseconds(101500));
    fake->set(seconds(200));
    EXPECT_EQ(platform::monotonicClock().now(), seconds(200));
  }
  EXPECT_EQ(&platform::monotonicClock(), &platform::ClockSource::system());
}

TEST(ClockSource, AdvanceReleasesAThreadWaitingForALaterTime) {
  testing_support::ScopedFakeClock fake(seconds(10));
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    platform::monotonicClock().sleepUntil(seconds(12));
    released = true;
  });

  fake->advance(seconds(1));
  // The clock stands still short of the deadline: no real time lets the waiter go.
  EXPECT_FALSE(released);
  // The fake time goes from 11 s to exactly 12 s, so reaching the deadline is enough to release
  // the waiter.
  fake->advance(seconds(1));
  EXPECT_TRUE(testing_support::waitUntil([&] { return released.load(); }));
  waiter.join();
}
