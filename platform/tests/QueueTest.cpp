/*
 * Posts tasks to the serial and the concurrent queue and checks their order, thread and
 * independence. Results of the serial queue are read only after its scope closes, because its
 * destruction has to run what was posted.
 */
#include "ConcurrentQueue.h"
#include "SerialQueue.h"
#include "TestSupport.h"
#include "ThreadName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

TEST(SerialQueue, RunsTasksInPostingOrderOnItsNamedThread) {
  struct Case {
    std::string name;
    std::string threadName;
  };
  // A Linux thread name holds 15 bytes, so the 24 characters are cut after "a queue with a ",
  // trailing space included.
  const Case cases[] = {{"myVideoQueue", "myVideoQueue"}, {"a queue with a long name", "a queue with a "}};
  for (const auto& test : cases) {
    std::vector<int> ran;
    std::string threadName;
    {
      platform::SerialQueue queue(test.name);
      EXPECT_EQ(queue.name(), test.name);
      queue.async([&] { threadName = platform::currentThreadName(); });
      for (int task = 0; task < 100; ++task) queue.async([&, task] { ran.push_back(task); });
    }
    EXPECT_EQ(threadName, test.threadName);
    ASSERT_EQ(ran.size(), 100u);
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  }
}

TEST(ConcurrentQueue, TaskThatWaitsDoesNotHoldBackTheNext) {
  std::atomic<bool> secondRan{false};
  std::atomic<bool> firstSawSecond{false};
  std::atomic<bool> firstEnded{false};
  auto& queue = platform::ConcurrentQueue::global();
  queue.async([&] {
    // Blocks until the second task runs; on a queue with a single worker this wait would time out
    // and store false.
    firstSawSecond = testing_support::waitUntil([&] { return secondRan.load(); });
    firstEnded = true;
  });
  queue.async([&] { secondRan = true; });
  EXPECT_TRUE(testing_support::waitUntil([&] { return firstEnded.load(); }));
  EXPECT_TRUE(firstSawSecond);
}

}  // namespace
