#include "ZenThread.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "ThreadStartGate.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

using testing_support::LogCapture;
using testing_support::ThreadStartGate;
using testing_support::waitUntil;

// A thread whose body is given by the test.
class FunctionThread : public ZenThread {
 public:
  explicit FunctionThread(std::function<void(FunctionThread&)> body) : body(std::move(body)) {}
  // The body uses members of this class: it must have ended before they go.
  ~FunctionThread() override { join(); }

  void run() override { body(*this); }

 private:
  std::function<void(FunctionThread&)> body;
};

// Names itself, deletes its own object, then throws.
class SelfDeletingThread : public ZenThread {
 public:
  void run() override {
    SetThreadName("SelfDeletingThread");
    delete this;
    throw std::runtime_error("after delete");
  }
};

}  // namespace

TEST(ZenThread, StartRunsTheBodyAndJoinWaitsForIt) {
  ZenEvent release;
  std::atomic<bool> finished{false};
  FunctionThread thread([&](FunctionThread&) {
    release.wait(ZenEvent::NO_LIMIT);
    finished = true;
  });

  EXPECT_FALSE(thread.join());  // never started
  EXPECT_FALSE(thread.isAlive());
  ASSERT_TRUE(thread.start());
  // Whether the body has begun yet is the machine's choice; the thread exists.
  EXPECT_TRUE(thread.isAlive());
  EXPECT_TRUE(waitUntil([&] { return thread.isRunning(); }));

  release.set();
  EXPECT_TRUE(thread.join());
  EXPECT_TRUE(finished);
  EXPECT_FALSE(thread.isRunning());
  EXPECT_FALSE(thread.isAlive());
}

// Takes the 2 s of start's wait: the fault lies past it.
TEST(ZenThread, JoinWaitsForAThreadThatBeginsAfterStartStoppedWaiting) {
  ThreadStartGate gate;
  std::atomic<bool> ran{false};
  auto thread = std::make_unique<FunctionThread>([&](FunctionThread&) { ran = true; });
  ASSERT_TRUE(thread->start());  // true although the thread has not begun
  EXPECT_FALSE(thread->isRunning());

  // Opened once join has returned, or a moment after it was called, since a join that waits cannot return
  // first: a join that did not wait would leave the thread to begin on a destroyed object.
  std::atomic<bool> joined{false};
  auto opener = std::async(std::launch::async, [&] {
    waitUntil([&] { return joined.load(); }, std::chrono::milliseconds(200));
    gate.open();
  });
  EXPECT_TRUE(thread->join());
  joined = true;
  EXPECT_TRUE(ran);
  EXPECT_FALSE(thread->join());  // forgotten
  thread.reset();
  opener.get();
}

// Takes the 2 s of start's wait: a restart decided on "not running" while the first thread is still held used to
// join it under the lock that thread waits for.
TEST(ZenThread, AStartWhileTheFirstThreadIsHeldPastTheWaitIsRefusedAndNeverRunsTwoBodies) {
  ThreadStartGate gate;
  std::atomic<int> bodies{0};
  std::atomic<int> mostAtOnce{0};
  ZenEvent release;
  FunctionThread thread([&](FunctionThread&) {
    const int now = ++bodies;
    int seen = mostAtOnce;
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    release.wait(ZenEvent::NO_LIMIT);
    --bodies;
  });
  ASSERT_TRUE(thread.start());  // gives up its wait: the thread has not begun
  ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));
  EXPECT_FALSE(thread.isRunning());
  EXPECT_TRUE(thread.isAlive());

  // What a caller restarting on "not running" did; it returns at once instead of joining the held thread.
  EXPECT_FALSE(thread.start());
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return thread.isRunning(); }));
  EXPECT_FALSE(thread.start());  // the body runs
  release.set();
  ASSERT_TRUE(waitUntil([&] { return !thread.isAlive(); }));

  // Ended: it starts again, once.
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitUntil([&] { return thread.isRunning(); }));
  release.set();
  EXPECT_TRUE(thread.join());
  EXPECT_EQ(mostAtOnce, 1);
}

TEST(ZenThread, JoinOfAnEndedThreadDoesNotWait) {
  FunctionThread thread([](FunctionThread&) {});
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitUntil([&] { return !thread.isAlive(); }));
  EXPECT_TRUE(thread.join());
}

TEST(ZenThread, RestartsAfterTheBodyEnded) {
  std::atomic<int> runs{0};
  FunctionThread thread([&](FunctionThread&) { ++runs; });
  for (int round = 1; round <= 3; ++round) {
    // No join in between: start itself joins the ended thread before it replaces the handle.
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntil([&] { return runs == round && !thread.isAlive(); })) << round;
  }
}

TEST(ZenThread, LongNameIsKeptWholeAndTheSystemGetsItsFirst15Bytes) {
  LogCapture log;
  char systemName[64] = {};
  FunctionThread thread([&](FunctionThread& self) {
    self.SetThreadName("VisioMessagesThread");
    pthread_getname_np(pthread_self(), systemName, sizeof systemName);
    throw std::runtime_error("broken pipe");
  });
  ASSERT_TRUE(thread.start());
  thread.join();

  EXPECT_STREQ(systemName, "VisioMessagesTh");
  EXPECT_TRUE(log.contains("Exception catched from VisioMessagesThread thread: broken pipe"));
  EXPECT_FALSE(log.contains("Unable to set name 'VisioMessagesThread' for thread"));
  EXPECT_FALSE(thread.isRunning());
}

TEST(ZenThread, ShortNameGoesToTheSystemUnchanged) {
  char systemName[64] = {};
  FunctionThread thread([&](FunctionThread& self) {
    self.SetThreadName("QZSystem Thread");
    pthread_getname_np(pthread_self(), systemName, sizeof systemName);
  });
  ASSERT_TRUE(thread.start());
  thread.join();
  EXPECT_STREQ(systemName, "QZSystem Thread");
}

TEST(ZenThread, NonStandardExceptionFromAnUnnamedThreadIsLogged) {
  LogCapture log;
  FunctionThread thread([](FunctionThread&) { throw 42; });
  ASSERT_TRUE(thread.start());
  // Not running is true before the body begins too: the line is written before the thread is no longer alive.
  ASSERT_TRUE(waitUntil([&] { return !thread.isAlive(); }));
  EXPECT_TRUE(log.contains("Unknown exception catched from unnamed thread"));
}

TEST(ZenThread, BodyMayDestroyItsOwnObject) {
  LogCapture log;
  auto* thread = new SelfDeletingThread();
  ASSERT_TRUE(thread->start());
  // The log line is written after the object is gone, with the name it had.
  EXPECT_TRUE(
      waitUntil([&] { return log.contains("Exception catched from SelfDeletingThread thread: after delete"); }));
}
