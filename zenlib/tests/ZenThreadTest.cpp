#include "ZenThread.h"

#include "LogCapture.h"
#include "TestSupport.h"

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

// Holds every new thread of this library before it begins until opened, as a loaded machine may hold a thread
// past start's wait.
class StartGate {
 public:
  StartGate() {
    current = this;
    ZenThread::beforeBeginForTesting = &holdAtCurrentGate;
  }
  ~StartGate() {
    ZenThread::beforeBeginForTesting = nullptr;
    open();
  }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  void open() {
    {
      std::lock_guard<std::mutex> guard(lock);
      opened = true;
    }
    openedChanged.notify_all();
  }

 private:
  static void holdAtCurrentGate() {
    std::unique_lock<std::mutex> guard(current->lock);
    current->openedChanged.wait(guard, [] { return current->opened; });
  }

  static inline StartGate* current = nullptr;
  std::mutex lock;
  std::condition_variable openedChanged;
  bool opened = false;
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
  ASSERT_TRUE(thread.start());
  EXPECT_TRUE(thread.isRunning());  // set before start returns

  release.set();
  EXPECT_TRUE(thread.join());
  EXPECT_TRUE(finished);
  EXPECT_FALSE(thread.isRunning());
}

// Takes the 2 s of start's wait: the fault lies past it.
TEST(ZenThread, JoinWaitsForAThreadThatBeginsAfterStartStoppedWaiting) {
  StartGate gate;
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

TEST(ZenThread, JoinOfAnEndedThreadDoesNotWait) {
  FunctionThread thread([](FunctionThread&) {});
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
  EXPECT_TRUE(thread.join());
}

TEST(ZenThread, RestartsAfterTheBodyEnded) {
  std::atomic<int> runs{0};
  FunctionThread thread([&](FunctionThread&) { ++runs; });
  for (int round = 1; round <= 3; ++round) {
    // No join in between: start itself joins the ended thread before it replaces the handle.
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntil([&] { return runs == round && !thread.isRunning(); })) << round;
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
  ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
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
