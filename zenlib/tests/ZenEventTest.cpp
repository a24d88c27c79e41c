#include "ZenEvent.h"
#include "TestSupport.h"

#include "ZenException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

bool waitReturns(ZenEvent& event, uint32_t milliseconds) {
  try {
    event.wait(milliseconds);
    return true;
  } catch (const ZenException& error) {
    EXPECT_STREQ(error.what(), "ZenException");
    return false;
  }
}

}  // namespace

TEST(ZenEvent, ZeroWaitReturnsOnlyWhenSet) {
  ZenEvent event;
  EXPECT_FALSE(waitReturns(event, 0));
  event.set();
  EXPECT_TRUE(waitReturns(event, 0));
}

TEST(ZenEvent, SetBeforeWaitIsKeptAndConsumedOnce) {
  ZenEvent event;
  event.set();
  event.set();  // two sets before a wait are one signal
  EXPECT_TRUE(waitReturns(event, 1000));
  EXPECT_FALSE(waitReturns(event, 0));
}

TEST(ZenEvent, TimedWaitLastsAtLeastItsTime) {
  ZenEvent event;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitReturns(event, 50));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
}

TEST(ZenEvent, WaitsAreReleasedBySetFromAnotherThread) {
  for (uint32_t limit : {ZenEvent::NO_LIMIT, uint32_t{60000}}) {
    ZenEvent event;
    auto waiter = std::async(std::launch::async, [&] { return waitReturns(event, limit); });
    event.set();
    ASSERT_EQ(waiter.wait_for(testing_support::patience()), std::future_status::ready) << limit;
    EXPECT_TRUE(waiter.get()) << limit;
  }
}

// A set that lands while a timed wait is running out must still release a wait: either that one or the
// next. The producer sets at varying moments around the consumer's short time-outs and waits for an
// acknowledgement each round; a lost signal shows as a missing acknowledgement.
TEST(ZenEvent, NoSignalIsLostWhenASetRacesTheTimeOut) {
  constexpr int kRounds = 1000;
  ZenEvent request;
  ZenEvent acknowledged;
  std::atomic<bool> stop{false};
  std::atomic<int> timeOuts{0};

  std::thread consumer([&] {
    for (int round = 0; round < kRounds && !stop; ++round) {
      for (;;) {
        try {
          request.wait(round % 2);
          break;
        } catch (const ZenException&) {
          ++timeOuts;
          if (stop) return;
        }
      }
      acknowledged.set();
    }
  });

  int lostRound = -1;
  for (int round = 0; round < kRounds; ++round) {
    // Spreads the set over the consumer's 0 and 1 ms waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 37) % 1100);
    while (std::chrono::steady_clock::now() < until) {
    }
    request.set();
    try {
      acknowledged.wait(testing_support::patienceMilliseconds());
    } catch (const ZenException&) {
      lostRound = round;
      break;
    }
  }
  stop = true;
  consumer.join();
  EXPECT_EQ(lostRound, -1);
  EXPECT_GT(timeOuts, 0);  // the consumer's waits did run out around the sets
}
