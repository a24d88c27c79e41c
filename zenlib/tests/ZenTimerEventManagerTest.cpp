#include "ZenTimerEventManager.h"

#include "FakeClock.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ZenEvent.h"
#include "ZenTimeStamp.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::seconds;
using testing_support::LogCapture;
using testing_support::waitUntil;

// A listener whose call is given by the test; it counts its calls.
class TestListener : public ZenTimerListener {
 public:
  explicit TestListener(
      uint64_t period, std::function<bool()> body = [] { return true; })
      : ZenTimerListener(period), body(std::move(body)) {}

  bool onTimer() override {
    ++calls;
    return body();
  }

  std::atomic<int> calls{0};

 private:
  std::function<bool()> body;
};

// A manager driven by the test's own passes, on a clock the test moves.
class PassiveTimers : public ::testing::Test {
 protected:
  // Moves the clock to the second and runs one pass.
  bool passAt(int64_t second) {
    clock->set(seconds(second));
    return manager.processTimers();
  }

  testing_support::ScopedFakeClock clock{seconds(1000)};
  ZenTimerEventManager manager;
};

// Replaces the local time zone while it lives, as a change of daylight-saving time does.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* current = std::getenv("TZ")) previous = current;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (previous) {
      setenv("TZ", previous->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> previous;
};

// Destroys the manager on another thread; true when that was over within the bound.
bool destroyWithin(std::unique_ptr<ZenTimerEventManager>& manager, std::chrono::milliseconds bound) {
  auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
  const bool done = destroyed.wait_for(bound) == std::future_status::ready;
  if (!done) ADD_FAILURE() << "the manager did not stop";
  destroyed.wait();
  return done;
}

// A clock that moves only when asked to, and then one second just after the next read another thread makes: the
// manager's pass sees a listener not yet due, and the clock has reached its deadline before the manager waits.
class ClockMovingAfterTheNextPass final : public platform::ClockSource {
 public:
  ClockMovingAfterTheNextPass() { platform::setMonotonicClock(this); }
  ~ClockMovingAfterTheNextPass() override { platform::setMonotonicClock(nullptr); }
  ClockMovingAfterTheNextPass(const ClockMovingAfterTheNextPass&) = delete;
  ClockMovingAfterTheNextPass& operator=(const ClockMovingAfterTheNextPass&) = delete;

  void moveAfterTheNextPass() { moving = true; }

  Duration now() const override {
    const Duration seen(current.load());
    if (std::this_thread::get_id() != owner && moving.exchange(false)) current += Duration(seconds(1)).count();
    return seen;
  }

 protected:
  std::chrono::steady_clock::duration longestWait(Duration deadline) const override {
    return now() >= deadline ? std::chrono::steady_clock::duration::zero() : std::chrono::milliseconds(1);
  }

 private:
  const std::thread::id owner = std::this_thread::get_id();
  mutable std::atomic<Duration::rep> current{Duration(std::chrono::hours(1)).count()};
  mutable std::atomic<bool> moving{false};
};

}  // namespace

TEST_F(PassiveTimers, FiresOncePeriodHasPassedAndAgainWhileTheListenerAsks) {
  TestListener listener(5, [&] { return listener.calls < 3; });
  manager.addListener(&listener);

  EXPECT_FALSE(passAt(1004));
  EXPECT_TRUE(passAt(1005));
  EXPECT_EQ(listener.calls, 1);
  EXPECT_FALSE(passAt(1009));
  EXPECT_TRUE(passAt(1010));
  EXPECT_EQ(listener.calls, 2);
  // The third call returns false: the listener stays disarmed.
  EXPECT_TRUE(passAt(1015));
  EXPECT_FALSE(passAt(1020));
  EXPECT_FALSE(passAt(5000));
  EXPECT_EQ(listener.calls, 3);
}

TEST_F(PassiveTimers, DueListenersFireInDeadlineThenArmingOrder) {
  std::vector<std::string> order;
  const auto named = [&](const char* name) {
    return [&order, name] {
      order.push_back(name);
      return false;
    };
  };
  TestListener first(3, named("first"));
  TestListener second(3, named("second"));
  TestListener third(3, named("third"));
  TestListener shortLater(1, named("shortLater"));
  TestListener sameDeadlineLater(2, named("sameDeadlineLater"));

  manager.addListener(&first);
  manager.addListener(&second);
  manager.addListener(&third);
  clock->set(seconds(1001));
  manager.addListener(&shortLater);         // due at 1002, before the three
  manager.addListener(&sameDeadlineLater);  // due at 1003 with them, armed after them

  EXPECT_TRUE(passAt(1003));
  EXPECT_EQ(order, (std::vector<std::string>{"shortLater", "first", "second", "third", "sameDeadlineLater"}));
}

TEST_F(PassiveTimers, AddedTwiceFiresTwiceAndRemoveDisarmsEveryArming) {
  TestListener twice(1);
  TestListener other(1);
  TestListener neverAdded(1);
  manager.addListener(&twice);
  manager.addListener(&twice);
  manager.addListener(&other);

  manager.removeListener(&neverAdded);
  EXPECT_TRUE(passAt(1001));
  EXPECT_EQ(twice.calls, 2);
  EXPECT_EQ(other.calls, 1);

  // Both armings asked to go on; one removal ends them both.
  manager.removeListener(&twice);
  EXPECT_TRUE(passAt(1002));
  EXPECT_EQ(twice.calls, 2);
  EXPECT_EQ(other.calls, 2);
}

TEST_F(PassiveTimers, PassOnAnEmptyManagerDoesNothing) {
  EXPECT_FALSE(manager.processTimers());

  // Emptied again, by removal or by a last call, it is as cheap as a new one.
  TestListener removed(1);
  TestListener once(1, [] { return false; });
  manager.addListener(&removed);
  manager.removeListener(&removed);
  manager.addListener(&once);
  EXPECT_TRUE(passAt(1001));
  EXPECT_FALSE(manager.processTimers());
}

TEST_F(PassiveTimers, PeriodZeroArmedAgainFiresOnEveryPass) {
  TestListener everyPass(0);
  manager.addListener(&everyPass);
  for (int pass = 1; pass <= 3; ++pass) {
    EXPECT_TRUE(manager.processTimers());
    EXPECT_EQ(everyPass.calls, pass);
  }
}

TEST_F(PassiveTimers, NextDeadlineCountsFromTheEndOfTheCall) {
  TestListener listener(5, [&] {
    if (listener.calls == 2) clock->advance(seconds(7));  // a slow call
    return true;
  });
  manager.addListener(&listener);

  // The driving loop stalled for an hour: one call, not one per missed period.
  EXPECT_TRUE(passAt(4600));
  EXPECT_FALSE(manager.processTimers());
  EXPECT_EQ(listener.calls, 1);

  EXPECT_FALSE(passAt(4604));
  EXPECT_TRUE(passAt(4605));
  EXPECT_EQ(listener.calls, 2);
  // The call ended at 4612.
  EXPECT_FALSE(passAt(4616));
  EXPECT_TRUE(passAt(4617));
  EXPECT_EQ(listener.calls, 3);
}

TEST_F(PassiveTimers, NewPeriodAppliesFromTheNextArming) {
  TestListener listener(5);
  manager.addListener(&listener);
  listener.setPeriod(2);
  EXPECT_EQ(listener.getPeriod(), 2u);

  EXPECT_FALSE(passAt(1004));
  EXPECT_TRUE(passAt(1005));
  EXPECT_FALSE(passAt(1006));
  EXPECT_TRUE(passAt(1007));
  EXPECT_EQ(listener.calls, 2);
}

TEST_F(PassiveTimers, PeriodTooLongToCountIsNeverDue) {
  TestListener listener(std::numeric_limits<uint64_t>::max());
  manager.addListener(&listener);
  EXPECT_FALSE(passAt(1001));
  EXPECT_FALSE(passAt(std::chrono::duration_cast<seconds>(testing_support::FakeClock::Duration::max()).count()));
  EXPECT_EQ(listener.calls, 0);
}

TEST_F(PassiveTimers, ListenerMayArmAndRemoveListenersFromItsCall) {
  TestListener later(0);
  TestListener removedWhileDue(1);
  TestListener arming(1, [&] {
    manager.removeListener(&removedWhileDue);
    manager.addListener(&later);
    manager.removeListener(&arming);  // no effect: the call has taken it out already
    return false;
  });
  manager.addListener(&arming);
  manager.addListener(&removedWhileDue);

  EXPECT_TRUE(passAt(1001));
  EXPECT_EQ(arming.calls, 1);
  // Due in the same pass, but removed before its turn: its owner may now delete it.
  EXPECT_EQ(removedWhileDue.calls, 0);
  // Armed during the pass, it waits for the next one.
  EXPECT_EQ(later.calls, 0);
  EXPECT_TRUE(manager.processTimers());
  EXPECT_EQ(later.calls, 1);
}

TEST_F(PassiveTimers, ExceptionLeavesThePassAndTheRestFireNext) {
  TestListener throwing(1, []() -> bool { throw std::runtime_error("timer broke"); });
  TestListener next(1);
  TestListener removedMeanwhile(1);
  manager.addListener(&throwing);
  manager.addListener(&next);
  manager.addListener(&removedMeanwhile);

  EXPECT_THROW(passAt(1001), std::runtime_error);
  EXPECT_EQ(next.calls, 0);

  manager.removeListener(&removedMeanwhile);
  EXPECT_TRUE(manager.processTimers());
  EXPECT_EQ(next.calls, 1);
  EXPECT_EQ(removedMeanwhile.calls, 0);
  // The throwing listener was not armed again.
  EXPECT_TRUE(passAt(1002));
  EXPECT_EQ(throwing.calls, 1);
  EXPECT_EQ(next.calls, 2);
}

TEST_F(PassiveTimers, WallClockStepBackDoesNotMoveDeadlines) {
  TestListener listener(5);
  TimeZone zone("UTC0");
  const uint64_t wallBefore = ZenTimeStamp::now().toSeconds();
  manager.addListener(&listener);
  {
    // Local time goes back an hour, as at the end of daylight-saving time.
    TimeZone hourBehind("AAA+1");
    ASSERT_LE(ZenTimeStamp::now().toSeconds() + 3500, wallBefore + 10);
    EXPECT_FALSE(passAt(1004));
    EXPECT_TRUE(passAt(1005));
  }
  EXPECT_TRUE(passAt(1010));
  EXPECT_EQ(listener.calls, 2);
}

TEST(ZenTimerEventManager, StartedManagerCallsListenersOnItsOwnThread) {
  char threadName[64] = {};
  std::atomic<bool> named{false};  // the name is read only once the listener has written it
  TestListener immediate(0, [&] {
    pthread_getname_np(pthread_self(), threadName, sizeof threadName);
    named = true;
    return false;
  });
  TestListener inTwoSeconds(2, [] { return false; });
  testing_support::ScopedFakeClock clock;
  auto manager = std::make_unique<ZenTimerEventManager>();
  ASSERT_TRUE(manager->start());

  // Arming wakes the idle thread.
  manager->addListener(&immediate);
  ASSERT_TRUE(waitUntil([&] { return named.load(); }));
  EXPECT_STREQ(threadName, "ZenTimerEventMa");

  // With a listener armed, the thread waits on the clock in force: an advance of the fake clock releases it.
  manager->addListener(&inTwoSeconds);
  clock->advance(seconds(2));
  ASSERT_TRUE(waitUntil([&] { return inTwoSeconds.calls == 1; }));
  EXPECT_TRUE(destroyWithin(manager, testing_support::patience()));
  EXPECT_EQ(immediate.calls, 1);
}

TEST(ZenTimerEventManager, StartedManagerOnTheRealClockIgnoresADaylightSavingStepBack) {
  TimeZone zone("UTC0");
  TestListener listener(1, [] { return false; });
  auto manager = std::make_unique<ZenTimerEventManager>();
  ASSERT_TRUE(manager->start());
  manager->addListener(&listener);
  const uint64_t wallBefore = ZenTimeStamp::now().toSeconds();
  TimeZone hourBehind("AAA+1");
  ASSERT_LE(ZenTimeStamp::now().toSeconds() + 3500, wallBefore + 10);

  // Deadlines on local time would now lie an hour ahead.
  EXPECT_TRUE(waitUntil([&] { return listener.calls == 1; }));
  EXPECT_TRUE(destroyWithin(manager, testing_support::patience()));
}

TEST(ZenTimerEventManager, DestroyingAnIdleStartedManagerWakesItsWait) {
  // With nothing armed the thread waits without a time limit: only the stop can end that wait.
  TestListener once(0, [] { return false; });
  auto manager = std::make_unique<ZenTimerEventManager>();
  ASSERT_TRUE(manager->start());
  manager->addListener(&once);
  ASSERT_TRUE(waitUntil([&] { return once.calls == 1; }));
  EXPECT_TRUE(destroyWithin(manager, testing_support::patience()));
}

TEST(ZenTimerEventManager, DestroyingABusyStartedManagerStopsItsPasses) {
  TestListener everyPass(0);
  auto manager = std::make_unique<ZenTimerEventManager>();
  ASSERT_TRUE(manager->start());
  manager->addListener(&everyPass);
  // Armed again by each call, it fires on every pass and the thread never waits.
  ASSERT_TRUE(waitUntil([&] { return everyPass.calls > 100; }));
  EXPECT_TRUE(destroyWithin(manager, testing_support::patience()));
}

TEST(ZenTimerEventManager, DestroyingWaitsForTheCurrentCallAndCallsNoMore) {
  // The call re-arms its listener, on a clock that moves only when the test moves it: the listener is not due
  // again, so the call under way is the last however late the destroying thread reaches the destructor.
  testing_support::ScopedFakeClock clock;
  ZenEvent entered;
  ZenEvent release;
  TestListener blocking(1, [&] {
    entered.set();
    release.wait(ZenEvent::NO_LIMIT);
    return true;
  });
  auto manager = std::make_unique<ZenTimerEventManager>();
  ASSERT_TRUE(manager->start());
  manager->addListener(&blocking);
  clock->advance(seconds(1));
  entered.wait(testing_support::patienceMilliseconds());

  auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
  // Not done while the call is under way (a destroying thread that has not begun yet cannot be done either).
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set();
  ASSERT_EQ(destroyed.wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_EQ(blocking.calls, 1);
}

TEST(ZenTimerEventManager, AListenerThatFallsDueAsThePassEndsIsCalledWithoutAnotherMove) {
  ClockMovingAfterTheNextPass clock;
  ZenEvent called;
  TestListener listener(1, [&] {
    called.set();
    return false;
  });
  auto manager = std::make_unique<ZenTimerEventManager>();
  ASSERT_TRUE(manager->start());
  clock.moveAfterTheNextPass();
  // Due one second on; the manager's pass reads the clock before that second, which comes just after.
  manager->addListener(&listener);
  EXPECT_NO_THROW(called.wait(testing_support::patienceMilliseconds()));
  EXPECT_TRUE(destroyWithin(manager, testing_support::patience()));
  EXPECT_EQ(listener.calls, 1);
}

TEST(ZenTimerEventManager, ExceptionFromAListenerEndsTheThreadAndIsLogged) {
  LogCapture log;
  TestListener throwing(0, []() -> bool { throw std::runtime_error("timer broke"); });
  ZenTimerEventManager manager;
  ASSERT_TRUE(manager.start());
  manager.addListener(&throwing);
  EXPECT_TRUE(waitUntil(
      [&] { return log.contains("Exception catched from ZenTimerEventManager Thread thread: timer broke"); }));
  EXPECT_TRUE(waitUntil([&] { return !manager.isRunning(); }));
  EXPECT_EQ(throwing.calls, 1);
}
