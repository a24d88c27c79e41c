/*
 * Checks that a history holder starts empty, raises no event in its life when unused, and on
 * destruction releases its records in a fixed order: the second history before the first, each
 * from its back. Inner blocks end the holder's life before the results are checked.
 */
#include "QZHistorique.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the events it is told of.
class CountingListener : public ZenListener<unsigned char> {
 public:
  void update(unsigned char /*tag*/, void* /*data*/) override { ++events; }
  int events = 0;
};

// A record whose release is written down.
std::shared_ptr<void> record(std::vector<std::string>& released, std::string name) {
  // The deleter keeps a reference to the vector, so the vector must outlive the record.
  return std::shared_ptr<void>(new int(0), [&released, name](void* value) {
    released.push_back(name);
    delete static_cast<int*>(value);
  });
}

TEST(QZHistoriqueTest, AnUnusedHolderIsEmptyAndRaisesNothing) {
  CountingListener listener;
  {
    QZHistorique history;
    for (unsigned char tag : {0, 1, 255}) history.addListener(tag, &listener);
    EXPECT_TRUE(history.GetFirstHistory().empty());
    EXPECT_TRUE(history.GetSecondHistory().empty());
  }
  EXPECT_EQ(listener.events, 0);
}

TEST(QZHistoriqueTest, RecordsAreReleasedFromTheLastToTheFirst) {
  // Declared before the shared record, whose deleter still writes here when the test ends.
  std::vector<std::string> released;
  const std::shared_ptr<void> shared = record(released, "shared");
  {
    QZHistorique history;
    for (const char* name : {"a1", "a2", "a3"}) history.GetFirstHistory().push_back(record(released, name));
    for (const char* name : {"b1", "b2"}) history.GetSecondHistory().push_back(record(released, name));
    history.GetFirstHistory().push_back(shared);
  }
  // "shared" was pushed last but is missing, because the local pointer still holds it.
  EXPECT_EQ(released, (std::vector<std::string>{"b2", "b1", "a3", "a2", "a1"}));
  // A record someone else still holds outlives the holder.
  EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
