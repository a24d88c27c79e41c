/*
 * Checks the main loop: delayed tasks, timers, cancelling by key, posting from other threads, and
 * the way tasks are destroyed. Most tests share a fixture with a fake clock and drive the loop
 * from the test's own thread, where time passes in steps and without waiting. The tests with real
 * threads use atomics for what the two sides share while both run, and wait for it with waitUntil.
 * The last two look at ownership: what a task captured may use the loop while it is destroyed, and
 * goes with the loop if the task never ran.
 */
#include "FakeClock.h"
#include "MainLoop.h"
#include "MainLoopDriver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// The start time is read from the clock, so the clock must be declared before it.
class MainLoopTest : public ::testing::Test {
 protected:
  FakeClock::Duration elapsed() { return clock->now() - start; }

  testing_support::ScopedFakeClock clock;
  const FakeClock::Duration start = clock->now();
  testing_support::ScopedMainLoop loop;
};

// Two tasks share the delay of 10 ms and keep the order in which they were posted.
TEST_F(MainLoopTest, DelayedTasksRunInOrderOfDueTimeThenOfPosting) {
  struct Delayed {
    const char* name;
    std::chrono::milliseconds delay;
  };
  const Delayed table[] = {{"thirty", 30ms}, {"ten", 10ms}, {"twenty", 20ms}, {"ten again", 10ms}};
  std::vector<std::pair<std::string, FakeClock::Duration>> ran;
  for (const auto& delayed : table) {
    // The elapsed time is read inside the task, so the comparison also shows that the clock stood
    // at each task's own due time and had not jumped straight to 100 ms.
    loop->postDelayed({this, delayed.name}, delayed.delay,
                      [&, name = delayed.name] { ran.emplace_back(name, elapsed()); });
  }
  runFor(*loop, *clock, 100ms);
  const std::vector<std::pair<std::string, FakeClock::Duration>> expected = {
      {"ten", 10ms}, {"ten again", 10ms}, {"twenty", 20ms}, {"thirty", 30ms}};
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(elapsed(), 100ms);
}

// Each run posts the next one 5 seconds later: 60 / 5 = 12, with the run due at exactly 60 seconds
// included. The function is captured by reference and must outlive the run; the thirteenth task
// stays pending and is not reached.
TEST_F(MainLoopTest, SelfReschedulingChainRunsOncePerPeriod) {
  int steps = 0;
  std::function<void()> step = [&] {
    ++steps;
    loop->postDelayed({this, "step"}, 5s, step);
  };
  loop->postDelayed({this, "step"}, 5s, step);
  runFor(*loop, *clock, 60s);
  EXPECT_EQ(steps, 12);
}

// A key is an object's address with a name, and both must match. The task with another name and
// the one with another address survive. The integer otherObject serves as that second address and
// as its own counter.
TEST_F(MainLoopTest, CancelDropsEveryPendingTaskOfTheKeyOnly) {
  int cancelled = 0;
  int other = 0;
  loop->postDelayed({this, "poll"}, 1s, [&] { ++cancelled; });
  loop->postDelayed({this, "poll"}, 2s, [&] { ++cancelled; });
  loop->postDelayed({this, "report"}, 1s, [&] { ++other; });
  int otherObject = 0;
  loop->postDelayed({&otherObject, "poll"}, 1s, [&] { ++otherObject; });
  loop->cancelDelayed({this, "poll"});
  runFor(*loop, *clock, 10s);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(otherObject, 1);
}

// A delay of 0 still goes through the queue, in its turn among plain posts. The count of 3 is the
// outer task and the two that it posted, so runUntilIdle also runs what is added while it works.
TEST_F(MainLoopTest, NoDelayNeverRunsInsideItsCaller) {
  std::vector<std::string> ran;
  loop->post([&] {
    loop->postDelayed({this, "later"}, 0s, [&] { ran.push_back("posted with no delay"); });
    loop->post([&] { ran.push_back("posted"); });
    ran.push_back("caller ends");
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(loop->runUntilIdle(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"caller ends", "posted with no delay", "posted"}));
  EXPECT_EQ(loop->nextDeadline(), std::nullopt);
}

// A timer fires when the clock reaches its time exactly. Afterwards no deadline is left, neither
// from the fired timer nor from the cancelled one.
TEST_F(MainLoopTest, OneShotTimerFiresOnceUnlessCancelled) {
  int fired = 0;
  int cancelledFired = 0;
  loop->startTimer(1s, [&] { ++fired; });
  const auto cancelled = loop->startTimer(1s, [&] { ++cancelledFired; });
  loop->cancelTimer(cancelled);
  runFor(*loop, *clock, 1s);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelledFired, 0);
  EXPECT_EQ(loop->nextDeadline(), std::nullopt);
}

// Order is promised within one thread's posts and not between threads, so each thread has a list
// of its own.
TEST_F(MainLoopTest, TasksOfEachPostingThreadRunInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kTasks = 500;
  std::vector<std::vector<int>> ran(kThreads);
  int total = 0;
  std::vector<std::thread> posters;
  for (int thread = 0; thread < kThreads; ++thread) {
    posters.emplace_back([&, thread] {
      for (int task = 0; task < kTasks; ++task) {
        // The tasks run on the test's thread, so the lists and the total need no lock. The
        // thread's number and the task's are captured by value because they change or end while
        // the task waits.
        loop->post([&, thread, task] {
          ran[thread].push_back(task);
          ++total;
        });
      }
    });
  }
  // The loop runs while the threads are still posting, so posts and runs overlap. It stops at 4 *
  // 500 = 2000 tasks, and the threads are joined after that.
  EXPECT_TRUE(runUntil(*loop, *clock, [&] { return total == kThreads * kTasks; }));
  for (auto& poster : posters) poster.join();
  for (const auto& tasks : ran) {
    ASSERT_EQ(tasks.size(), static_cast<size_t>(kTasks));
    EXPECT_TRUE(std::is_sorted(tasks.begin(), tasks.end()));
  }
}

// At first the test's thread counts as the main one; run() hands that over to its caller, and the
// test's thread then no longer does.
TEST_F(MainLoopTest, RunMakesItsThreadTheMainThreadUntilStopped) {
  EXPECT_TRUE(loop->isMainThread());
  std::atomic<bool> onMainThread{false};
  std::atomic<bool> delayedRan{false};
  std::thread runner([&] { loop->run(); });
  loop->post([&] { onMainThread = loop->isMainThread(); });
  loop->postDelayed({this, "late"}, 3s, [&] { delayedRan = true; });
  EXPECT_TRUE(testing_support::waitUntil([&] { return onMainThread.load(); }));
  EXPECT_FALSE(loop->isMainThread());
  // The loop is waiting in another thread at this point, so the advance must wake it for the
  // delayed task to run.
  clock->advance(3s);
  EXPECT_TRUE(testing_support::waitUntil([&] { return delayedRan.load(); }));
  // The stop is posted and so runs on the loop's own thread; without it the join would wait
  // forever.
  loop->post([&] { loop->stop(); });
  runner.join();
}

// A task's captures may hold the last reference to an object whose destructor uses the loop, as a screen cancels
// its delayed work: the task ends outside the loop's lock, whether it ran or was cancelled.
TEST_F(MainLoopTest, ATaskEndsOutsideTheLoopsLock) {
  // The destructor calls back into the loop. If the loop destroyed the task while holding its
  // lock, this call would wait for that same lock.
  struct UsesTheLoopAsItEnds {
    platform::MainLoop& loop;
    ~UsesTheLoopAsItEnds() { loop.cancelDelayed({this, "refresh"}); }
  };
  using Task = platform::MainLoop::Task;
  const struct {
    const char* name;
    std::function<void(platform::MainLoop&, Task)> end;
  } cases[] = {
      {"ran by runUntilIdle",
       [](platform::MainLoop& caseLoop, Task task) {
         caseLoop.post(std::move(task));
         caseLoop.runUntilIdle();
       }},
      {"ran by run",
       [](platform::MainLoop& caseLoop, Task task) {
         caseLoop.post(std::move(task));
         // Posted after the task under test, so that one runs first and then run() returns.
         caseLoop.post([&caseLoop] { caseLoop.stop(); });
         caseLoop.run();
       }},
      {"cancelled by its key",
       [](platform::MainLoop& caseLoop, Task task) {
         caseLoop.postDelayed({nullptr, "later"}, 1s, std::move(task));
         caseLoop.cancelDelayed({nullptr, "later"});
       }},
      {"timer cancelled",
       [](platform::MainLoop& caseLoop, Task task) { caseLoop.cancelTimer(caseLoop.startTimer(1s, std::move(task))); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Left to a case that locks itself up, with its thread.
    auto* caseLoop = new platform::MainLoop;
    std::atomic<bool> ended{false};
    std::thread worker([&] {
      auto user = std::make_shared<UsesTheLoopAsItEnds>(UsesTheLoopAsItEnds{*caseLoop});
      // The reference is moved into the task, so the worker keeps none and the object ends
      // wherever the loop lets go of the task.
      test.end(*caseLoop, [user = std::move(user)] {});
      ended = true;
    });
    // A locked thread can't be joined without hanging the test too, so it is detached and the next
    // case goes on with a new loop.
    if (!testing_support::waitUntil([&] { return ended.load(); })) {
      ADD_FAILURE() << "the loop locked itself up";
      worker.detach();
      continue;
    }
    // The worker must be finished before the loop it uses is deleted.
    worker.join();
    delete caseLoop;
  }
}

// A thread may post to a loop and end unjoined just before the loop goes, as a loader's thread delivers a result
// while its screen closes: the task goes unrun with the loop, its captures with it. What tells the loop's thread
// that the post was made orders nothing (the thread's end, seen in the system's list, say); the loop orders it.
TEST(MainLoopGoingTest, ATaskPostedByAThreadNotJoinedGoesUnrunWithTheLoop) {
  auto held = std::make_shared<int>(0);
  // The weak pointer does not keep the integer alive, so it can tell later whether the task's
  // captures were destroyed.
  const std::weak_ptr<int> watched = held;
  std::atomic<bool> ran{false};
  std::atomic<bool> posted{false};
  std::thread poster;
  {
    platform::MainLoop going;
    // The lambda is mutable so that it can move its reference on into the task. After that the
    // thread holds none, and its end can't hide a task that the loop failed to destroy.
    poster = std::thread([&going, &ran, &posted, held = std::move(held)]() mutable {
      going.post([held = std::move(held), &ran] { ran = true; });
      posted.store(true, std::memory_order_relaxed);
    });
    EXPECT_TRUE(testing_support::waitUntil([&] { return posted.load(std::memory_order_relaxed); }));
  }
  // The thread object is declared outside the block, so it outlives the loop and is joined after
  // the loop has gone; a std::thread destroyed while still joinable would end the program.
  poster.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
