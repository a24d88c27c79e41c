#include "QZAnnuaire.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testing_support::waitUntil;

// Records the events it is told of.
class RecordingListener : public ZenListener<unsigned char> {
 public:
  void update(unsigned char tag, void* data) override { events.emplace_back(tag, data); }
  std::vector<std::pair<unsigned char, void*>> events;
};

// Whether the call returns within a bounded wait, i.e. does not wait for a lock held elsewhere.
bool returnsPromptly(const std::function<void()>& call) {
  std::future<void> done = std::async(std::launch::async, call);
  const bool prompt = waitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                testing_support::patience());
  if (!prompt) ADD_FAILURE() << "blocked";
  done.wait();
  return prompt;
}

TEST(QZAnnuaireTest, ANewDirectoryKnowsNoUser) {
  QZAnnuaire directory;
  for (uint32_t id : {0u, 1u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(directory.find(id) == directory.end());
    EXPECT_EQ(directory.FindLogin(id), std::nullopt);
  }
}

TEST(QZAnnuaireTest, ACopySharesTheUsersAndListenersButNotTheLocks) {
  QZAnnuaire source;
  const auto alice = std::make_shared<QZUser>(7, "alice");
  source.insert(7, alice);
  RecordingListener listener;
  source.addListener(3, &listener);

  auto copy = std::make_unique<QZAnnuaire>(source);
  EXPECT_EQ(copy->find(7)->second, alice);
  EXPECT_EQ(copy->FindLogin(7), "alice");
  copy->notify(3, nullptr);
  EXPECT_EQ(listener.events.size(), 1u);

  // The source held by another thread's iterator, and its critical section: the copy waits for neither.
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    const QZAnnuaire::iterator held = source.find(7);
    std::lock_guard<ZenCriticalSection> whole(source);
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  EXPECT_TRUE(returnsPromptly([&] {
    copy->insert(8, std::make_shared<QZUser>(8, "bob"));
    std::lock_guard<ZenCriticalSection> whole(*copy);
  }));
  release.set_value();
  holder.join();

  // The copy took none of the source's iterators: an iterator of the source outlives the copy, and the
  // source never saw the copy's insertion.
  const QZAnnuaire::iterator kept = source.find(7);
  copy.reset();
  EXPECT_EQ(kept->second, alice);
  EXPECT_TRUE(source.find(8) == source.end());
  EXPECT_EQ(source.FindLogin(7), "alice");
}

TEST(QZAnnuaireTest, ADirectoryHeldInSharedOwnershipHandsOutSharedPointersToItself) {
  const auto directory = std::make_shared<QZAnnuaire>();
  const std::shared_ptr<QZAnnuaire> again = directory->shared_from_this();
  EXPECT_EQ(again, directory);
  EXPECT_EQ(directory.use_count(), 2);

  // A copy belongs to nobody until someone owns it, as does a plain member.
  QZAnnuaire copy(*directory);
  EXPECT_TRUE(copy.weak_from_this().expired());
  EXPECT_THROW(copy.shared_from_this(), std::bad_weak_ptr);
}

}  // namespace
