#include "ReceivedFileLoader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the loads that pass it until it opens.
class Gate {
 public:
  void pass() {
    std::unique_lock guard(lock);
    ++waiting;
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  int held() {
    std::lock_guard guard(lock);
    return waiting;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int waiting = 0;
  bool open = false;
};

TEST(ReceivedFileLoaderTest, LoadsRunInTheirOrderNoMoreAtOnceThanItsThreads) {
  Gate gate;
  std::mutex lock;
  std::vector<std::string> ran;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  ReceivedFileLoader loader(1);
  const auto load = [&](std::string name) {
    return [&, name] {
      mostAtOnce = std::max(mostAtOnce.load(), ++running);
      if (name == "first") gate.pass();
      {
        std::lock_guard guard(lock);
        ran.push_back(name);
      }
      --running;
    };
  };
  loader.load({}, load("first"));
  loader.load({}, load("second"));
  loader.load({}, load("third"));
  ASSERT_TRUE(testing_support::waitUntil([&] { return gate.held() == 1; }));
  // The one thread is held: the others wait.
  EXPECT_EQ(loader.waiting(), 2u);
  EXPECT_FALSE(loader.idle());
  gate.release();
  ASSERT_TRUE(testing_support::waitUntil([&] { return loader.idle(); }));
  std::lock_guard guard(lock);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(mostAtOnce.load(), 1);
}

TEST(ReceivedFileLoaderTest, ALoadStoppedBeforeItsTurnNeverRunsAndIsDroppedWhenTheNextComes) {
  Gate gate;
  std::atomic<int> ran{0};
  ReceivedFileLoader loader(1);
  loader.load({}, [&] { gate.pass(); });
  ASSERT_TRUE(testing_support::waitUntil([&] { return gate.held() == 1; }));
  std::stop_source stopped;
  loader.load(stopped.get_token(), [&] { ++ran; });
  loader.load(stopped.get_token(), [&] { ++ran; });
  stopped.request_stop();
  EXPECT_EQ(loader.waiting(), 2u);
  loader.load({}, [&] { ran += 10; });
  EXPECT_EQ(loader.waiting(), 1u);
  gate.release();
  ASSERT_TRUE(testing_support::waitUntil([&] { return loader.idle(); }));
  EXPECT_EQ(ran.load(), 10);
}

TEST(ReceivedFileLoaderTest, GoingItDropsWhatWaitsAndWaitsForWhatRuns) {
  Gate gate;
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> secondRan{false};
  std::thread releaser;
  auto held = std::make_shared<int>();
  const std::weak_ptr<int> heldBySecond = held;
  {
    ReceivedFileLoader loader(1);
    loader.load({}, [&] {
      gate.pass();
      firstEnded = true;
    });
    loader.load({}, [&, held] { secondRan = true; });
    held.reset();
    ASSERT_TRUE(testing_support::waitUntil([&] { return gate.held() == 1; }));
    // The first load ends once the loader, going, has dropped the second.
    releaser = std::thread([&] {
      testing_support::waitUntil([&] { return heldBySecond.expired(); });
      gate.release();
    });
  }
  releaser.join();
  EXPECT_TRUE(firstEnded.load());
  EXPECT_FALSE(secondRan.load());
}

}  // namespace
