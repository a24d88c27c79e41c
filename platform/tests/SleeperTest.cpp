/*
 * Runs sleeps against a fake clock, first through a fake sleeper that records them and moves the
 * clock itself, then on a real thread that waits for the clock to be moved.
 */
#include "FakeSleeper.h"
#include "Sleeper.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Waits as the telephony join does: up to five attempts with a pause of five seconds after each.
int attemptsUntil(const std::function<bool()>& ready) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (ready()) return attempt;
    platform::sleepFor(5s);
  }
  return 0;
}

TEST(Sleeper, FakeSleepsAdvanceTheClockAndRunTheHook) {
  testing_support::ScopedFakeClock clock;
  const auto start = clock->now();
  {
    testing_support::FakeSleeper sleeper(*clock);
    EXPECT_EQ(attemptsUntil([] { return false; }), 0);
    EXPECT_EQ(sleeper.sleeps(), std::vector<platform::ClockSource::Duration>(5, 5s));
    EXPECT_EQ(clock->now() - start, 25s);
  }
  bool ready = false;
  // The hook turns ready after the second sleep, so the third attempt succeeds: 25 s from the
  // first part plus two pauses of 5 s give 35 s.
  testing_support::FakeSleeper sleeper(*clock, [&](auto) { ready = sleeper.sleeps().size() == 2; });
  EXPECT_EQ(attemptsUntil([&] { return ready; }), 3);
  EXPECT_EQ(clock->now() - start, 35s);
}

TEST(Sleeper, PlainSleepFollowsTheClockInForce) {
  testing_support::ScopedFakeClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    platform::sleepFor(1h);
    woke = true;
  });
  EXPECT_TRUE(testing_support::waitUntil([&] {
    // Advances in steps, since a single jump of an hour could come before the thread has begun its
    // sleep and leave it waiting.
    clock->advance(1min);
    return woke.load();
  }));
  sleeper.join();
}

}  // namespace
