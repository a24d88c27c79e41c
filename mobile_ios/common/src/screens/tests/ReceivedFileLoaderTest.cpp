#include "ReceivedFileLoader.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

namespace {

// What a test's loads touch, held by each load: a load the test no longer waits for, an assertion having failed,
// still finds it. Its gate holds the loads that pass it until it opens.
struct Loads {
  void pass() {
    std::unique_lock guard(lock);
    ++held;
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  void ran(const std::string& name) {
    std::lock_guard guard(lock);
    names.push_back(name);
  }
  int heldCount() {
    std::lock_guard guard(lock);
    return held;
  }
  std::vector<std::string> ranNames() {
    std::lock_guard guard(lock);
    return names;
  }

  std::mutex lock;
  std::condition_variable changed;
  int held = 0;
  bool open = false;
  std::vector<std::string> names;
  int running = 0;
  int mostAtOnce = 0;
};

// The test's loads, whose gate opens when the test ends, however it ends: no load stays held.
class LoadsOfTheTest {
 public:
  LoadsOfTheTest() : m_loads(std::make_shared<Loads>()) {}
  ~LoadsOfTheTest() { m_loads->release(); }
  LoadsOfTheTest(const LoadsOfTheTest&) = delete;
  LoadsOfTheTest& operator=(const LoadsOfTheTest&) = delete;

  const std::shared_ptr<Loads>& operator->() const { return m_loads; }
  std::shared_ptr<Loads> shared() const { return m_loads; }

 private:
  std::shared_ptr<Loads> m_loads;
};

TEST(ReceivedFileLoaderTest, LoadsRunInTheirOrderNoMoreAtOnceThanItsThreads) {
  LoadsOfTheTest loads;
  auto loader = std::make_shared<ReceivedFileLoader>(1);
  const auto load = [shared = loads.shared()](std::string name) {
    return [shared, name] {
      {
        std::lock_guard guard(shared->lock);
        shared->mostAtOnce = std::max(shared->mostAtOnce, ++shared->running);
      }
      if (name == "first") shared->pass();
      shared->ran(name);
      std::lock_guard guard(shared->lock);
      --shared->running;
    };
  };
  loader->load({}, load("first"));
  loader->load({}, load("second"));
  loader->load({}, load("third"));
  ASSERT_TRUE(testing_support::waitUntil([&] { return loads->heldCount() == 1; }));
  // The one thread is held: the others wait.
  EXPECT_EQ(loader->waiting(), 2u);
  EXPECT_FALSE(loader->idle());
  loads->release();
  ASSERT_TRUE(testing_support::waitUntil([&] { return loader->idle(); }));
  EXPECT_EQ(loads->ranNames(), (std::vector<std::string>{"first", "second", "third"}));
  std::lock_guard guard(loads->lock);
  EXPECT_EQ(loads->mostAtOnce, 1);
}

TEST(ReceivedFileLoaderTest, ALoadStoppedBeforeItsTurnNeverRunsAndIsDroppedWhenTheNextComes) {
  LoadsOfTheTest loads;
  auto loader = std::make_shared<ReceivedFileLoader>(1);
  loader->load({}, [shared = loads.shared()] { shared->pass(); });
  ASSERT_TRUE(testing_support::waitUntil([&] { return loads->heldCount() == 1; }));
  std::stop_source stopped;
  loader->load(stopped.get_token(), [shared = loads.shared()] { shared->ran("stopped"); });
  loader->load(stopped.get_token(), [shared = loads.shared()] { shared->ran("stopped"); });
  stopped.request_stop();
  EXPECT_EQ(loader->waiting(), 2u);
  loader->load({}, [shared = loads.shared()] { shared->ran("next"); });
  EXPECT_EQ(loader->waiting(), 1u);
  loads->release();
  ASSERT_TRUE(testing_support::waitUntil([&] { return loader->idle(); }));
  EXPECT_EQ(loads->ranNames(), std::vector<std::string>{"next"});
}

// Going, on the thread that owns it, the loader never waits for the load that runs: it drops what waits and leaves
// the running load to end on its thread, which then ends.
TEST(ReceivedFileLoaderTest, GoingItDropsWhatWaitsAndReturnsWhileALoadRunsWhichEndsInTheBackground) {
  LoadsOfTheTest loads;
  // The threads of earlier tests' loaders end in the background too.
  ASSERT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("received loader") == 0; }));
  auto waitingHolds = std::make_shared<int>();
  const std::weak_ptr<int> heldByTheWaitingLoad = waitingHolds;
  auto loader = std::make_shared<ReceivedFileLoader>(1);
  const std::weak_ptr<ReceivedFileLoader> gone = loader;
  loader->load({}, [shared = loads.shared()] {
    shared->pass();
    shared->ran("first");
  });
  loader->load({}, [shared = loads.shared(), waitingHolds] { shared->ran("second"); });
  waitingHolds.reset();
  ASSERT_TRUE(testing_support::waitUntil([&] { return loads->heldCount() == 1; }));
  loader.reset();
  // Returned while the first load is still held at the gate, which only this thread opens.
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(heldByTheWaitingLoad.expired());
  EXPECT_TRUE(loads->ranNames().empty());
  loads->release();
  EXPECT_TRUE(testing_support::waitUntil([&] { return !loads->ranNames().empty(); }));
  // The thread ends with its load, and the system lists it a moment longer.
  EXPECT_TRUE(testing_support::waitUntil(
      [] { return testing_support::threadsNamed("received loader") == 0; }));
  EXPECT_EQ(loads->ranNames(), std::vector<std::string>{"first"});
}

TEST(ReceivedFileLoaderTest, ALoadThatThrowsIsLoggedAndTheThreadGoesOnToTheNext) {
  LoadsOfTheTest loads;
  testing_support::LogCapture log;
  auto loader = std::make_shared<ReceivedFileLoader>(1);
  loader->load({}, [] { throw std::bad_alloc(); });
  loader->load({}, [] { throw 42; });
  loader->load({}, [shared = loads.shared()] { shared->ran("next"); });
  ASSERT_TRUE(testing_support::waitUntil([&] { return loader->idle(); }));
  EXPECT_EQ(loads->ranNames(), std::vector<std::string>{"next"});
  EXPECT_EQ(log.countStartingWith("Received files: a load failed"), 2u);
}

}  // namespace
