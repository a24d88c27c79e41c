/*
 * Checks deadlines and the sending count of a request. Time is one "now" shared by the requests:
 * the clock is sampled by updateNow, armDeadline counts from that sample, and isExpired compares
 * with it. Nothing expires until updateNow is called again, so the fixture sets the fake clock and
 * samples it in one step.
 */
#include "MCUPing.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

namespace {

using TimePoint = MCUMsgTimed::TimePoint;
using std::chrono::seconds;

// Drives the shared "now" from a fake clock instead of waiting for seconds to pass.
class MCUMsgTimedTest : public testing::Test {
 protected:
  void setNow(TimePoint time) {
    clock->set(time.time_since_epoch());
    MCUMsgTimed::updateNow();
  }

  testing_support::ScopedFakeClock clock{seconds(1)};
};

}  // namespace

TEST_F(MCUMsgTimedTest, RequestNeverSentIsNeitherExpiredNorExhausted) {
  MCUPing ping;
  setNow(TimePoint(seconds(1)));
  // A jump of almost a million seconds shows that no default deadline applies before the first
  // armDeadline.
  setNow(TimePoint(seconds(1000000)));
  EXPECT_FALSE(ping.isExpired());
  EXPECT_FALSE(ping.isExhausted());
}

TEST_F(MCUMsgTimedTest, DueOnceNowIsPastTheDeadline) {
  const TimePoint sent(seconds(36000));
  setNow(sent);
  MCUPing ping;
  // Sets the deadline to 36000 + 5 = 36005 seconds.
  ping.armDeadline(5);

  // The comparison is strict: at 36005 the request is still in time, at 36006 it is expired.
  const struct {
    int64_t offset;
    bool expired;
  } cases[] = {{0, false}, {4, false}, {5, false}, {6, true}, {60, true}};
  for (const auto& c : cases) {
    setNow(sent + seconds(c.offset));
    EXPECT_EQ(ping.isExpired(), c.expired) << "now at sending + " << c.offset;
  }

  // A resend re-arms from the current "now".
  ping.armDeadline(5);
  EXPECT_FALSE(ping.isExpired());
  // Re-armed at offset 60, the deadline is at offset 65, so 66 is the first expired second.
  setNow(sent + seconds(60 + 6));
  EXPECT_TRUE(ping.isExpired());
}

TEST_F(MCUMsgTimedTest, ExhaustedFromTheFourthSending) {
  MCUPing ping;
  // Exhaustion depends on the count of armDeadline calls alone; the time never moves in this test.
  for (int sending = 1; sending <= 3; ++sending) {
    ping.armDeadline(5);
    EXPECT_FALSE(ping.isExhausted()) << sending;
  }
  ping.armDeadline(5);
  EXPECT_TRUE(ping.isExhausted());
}

TEST_F(MCUMsgTimedTest, NowChangesOnlyThroughUpdateNow) {
  setNow(TimePoint(seconds(100)));
  clock->set(seconds(200));
  EXPECT_EQ(MCUMsgTimed::now(), TimePoint(seconds(100)));
  MCUMsgTimed::updateNow();
  EXPECT_EQ(MCUMsgTimed::now(), TimePoint(seconds(200)));
}

// Uses no fixture, so the real clock is read.
TEST(MCUMsgTimed, DefaultClockIsMonotonicWholeSeconds) {
  // Both bounds are rounded down like "now" itself. Unrounded, a start at 10.7 seconds would lie
  // after a "now" of 10.
  const auto before = std::chrono::floor<seconds>(std::chrono::steady_clock::now());
  MCUMsgTimed::updateNow();
  const TimePoint now = MCUMsgTimed::now();
  const auto after = std::chrono::floor<seconds>(std::chrono::steady_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}
