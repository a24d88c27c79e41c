/*
 * Exercises the lock both directly and as a base class. One test takes it twice on the main thread
 * and watches a second thread stay out until both unlocks are done; the other has two threads
 * increment a shared counter whose add locks again in a nested call.
 */
#include "ZenCriticalSection.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A class that locks itself, the way the library's users inherit the lock.
class Counter : public ZenCriticalSection {
 public:
  void add() {
    std::lock_guard<ZenCriticalSection> guard(*this);
    addOneLocked();
  }
  long value() const {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    return count;
  }

 private:
  void addOneLocked() {
    std::lock_guard<ZenCriticalSection> again(*this);  // the same thread locks again
    ++count;
  }
  long count = 0;
};

}  // namespace

TEST(ZenCriticalSection, RecursiveLockExcludesOtherThreadsUntilFullyUnlocked) {
  ZenCriticalSection section;
  section.lock();
  section.lock();

  std::atomic<bool> trying{false};
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    trying = true;
    section.lock();
    acquired = true;
    section.unlock();
  });
  // Waiting for trying ensures the other thread has started; otherwise the check after the first
  // unlock could pass merely because that thread had not run yet.
  ASSERT_TRUE(testing_support::waitUntil([&] { return trying.load(); }));

  section.unlock();
  EXPECT_FALSE(acquired);  // still held once
  section.unlock();
  EXPECT_TRUE(testing_support::waitUntil([&] { return acquired.load(); }));
  other.join();
}

TEST(ZenCriticalSection, SerialisesTwoThreads) {
  constexpr long kAdds = 100000;
  Counter counter;
  auto work = [&] {
    for (long i = 0; i < kAdds; ++i) counter.add();
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(counter.value(), 2 * kAdds);
}
