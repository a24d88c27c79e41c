/*
 * Checks how events reach the listeners registered for a tag: their order, repeats, removal and
 * what an exception does to delivery. Three recorders append to one shared list of strings, so a
 * single comparison shows who was called, in which order and with what. A recorder can also run an
 * action from inside its call, which lets a test disturb the delivery while it is under way.
 */
#include "ZenListener.h"

#include "ZenHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Listenable = ZenListenable<unsigned char>;

// Writes "name:tag:data" for each event and then runs an optional action.
class Recorder : public ZenListener<unsigned char> {
 public:
  Recorder(const char* name, std::vector<std::string>& calls) : name(name), calls(calls) {}

  void update(unsigned char tag, void* data) override {
    // The entry goes in before the action runs, so a listener that throws is still on record. The
    // pointer is printed as a number: word(7) under tag 10 gives b:10:7.
    calls.push_back(formatString("%s:%u:%zu", name, tag, reinterpret_cast<uintptr_t>(data)));
    if (action) action();
  }

  std::function<void()> action;

 private:
  const char* name;
  std::vector<std::string>& calls;
};

void* word(uintptr_t value) { return reinterpret_cast<void*>(value); }

class ZenListenableTest : public testing::Test {
 protected:
  std::vector<std::string> calls;
  Recorder a{"a", calls};
  Recorder b{"b", calls};
  Recorder c{"c", calls};
  Listenable listenable;
};

}  // namespace

TEST_F(ZenListenableTest, NotifiesTheTagsListenersInRegistrationOrder) {
  listenable.addListener(10, &b);
  listenable.addListener(10, nullptr);  // skipped
  listenable.addListener(10, &a);
  listenable.addListener(11, &c);
  listenable.addListener(10, &b);  // held twice, called twice

  listenable.notify(10, word(7));
  EXPECT_EQ(calls, (std::vector<std::string>{"b:10:7", "a:10:7", "b:10:7"}));

  calls.clear();
  listenable.notify(12, nullptr);  // no entry for the tag
  listenable.removeListener(13, &a);
  listenable.notify(13, nullptr);  // an empty entry
  EXPECT_TRUE(calls.empty());

  listenable.removeListener(10, &b);  // every occurrence
  listenable.notify(10, nullptr);
  listenable.notify(11, word(1));
  EXPECT_EQ(calls, (std::vector<std::string>{"a:10:0", "c:11:1"}));
}

TEST_F(ZenListenableTest, ListenerMayRemoveItselfDuringTheFanOut) {
  listenable.addListener(1, &a);
  listenable.addListener(1, &b);
  listenable.addListener(1, &c);
  // The removal happens inside notify, yet c, next in line, must still get the first event; only
  // the second goes without b.
  b.action = [&] { listenable.removeListener(1, &b); };

  listenable.notify(1, nullptr);
  listenable.notify(1, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1:0", "b:1:0", "c:1:0", "a:1:0", "c:1:0"}));
}

TEST_F(ZenListenableTest, ThrowingListenerEndsThatEventsDelivery) {
  listenable.addListener(5, &a);
  listenable.addListener(5, &b);
  listenable.addListener(5, &c);
  b.action = [] { throw std::runtime_error("listener failed"); };

  // notify keeps the exception from its caller, and c, registered after b, misses this event.
  EXPECT_NO_THROW(listenable.notify(5, nullptr));
  EXPECT_EQ(calls, (std::vector<std::string>{"a:5:0", "b:5:0"}));

  calls.clear();
  b.action = nullptr;
  listenable.notify(5, nullptr);  // the next event reaches everyone again
  EXPECT_EQ(calls, (std::vector<std::string>{"a:5:0", "b:5:0", "c:5:0"}));
}
