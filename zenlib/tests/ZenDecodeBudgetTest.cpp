#include "ZenMessage.h"

#include "AllocationCounter.h"
#include "FrameBytes.h"
#include "LogCapture.h"
#include "ZenFrameException.h"
#include "ZenFrameReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using testing_support::AllocationCounter;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSmallBudget = 1024 * 1024;
// What a refused decode may allocate beyond its budget: the exception and its text.
constexpr size_t kSlack = 64 * 1024;

// A notification whose root is a collection of the type code, its count, an element type for an array, then
// count items each written by item.
Bytes notification(uint8_t rootType, uint16_t count, int elementType, const std::function<void(Bytes&)>& item) {
  Bytes body{0x02, 0x00, rootType, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  if (elementType >= 0) body.push_back(static_cast<uint8_t>(elementType));
  for (uint16_t index = 0; index < count; ++index) item(body);
  return body;
}

class ScopedDecodeBudget {
 public:
  explicit ScopedDecodeBudget(size_t bytes) : previous(ZenMessage::getDecodeBudget()) {
    ZenMessage::setDecodeBudget(bytes);
  }
  ~ScopedDecodeBudget() { ZenMessage::setDecodeBudget(previous); }

 private:
  size_t previous;
};

// Parses the body, counting what the decode allocates; whether it was refused goes to refused.
size_t allocatedByParse(const Bytes& body, bool& refused) {
  AllocationCounter counter;
  try {
    refused = ZenMessage::parseRoot(body) == nullptr;
  } catch (const ZenFrameException&) {
    refused = true;
  }
  return counter.allocatedBytes();
}

}  // namespace

// Frames of a few tens of kilobytes whose values take megabytes: each item is an object and a slot.
TEST(ZenDecodeBudget, FrameWhoseValuesWouldPassTheBudgetIsRefusedBeforeTheMemoryIsTaken) {
  if (!AllocationCounter::available()) GTEST_SKIP() << "allocations are counted in sanitizer builds only";
  const struct {
    const char* label;
    Bytes body;
  } cases[] = {
      {"array of booleans", notification(0x09, 65535, 0x03, [](Bytes& out) { out.push_back(1); })},
      {"list of empty lists", notification(0x08, 30000, -1,
                                           [](Bytes& out) {
                                             out.insert(out.end(), {0x08, 0, 0});
                                           })},
      {"array of one-character strings", notification(0x09, 30000, 0x04,
                                                      [](Bytes& out) {
                                                        out.insert(out.end(), {0x01, 'a'});
                                                      })},
      {"array of addresses", notification(0x09, 20000, 0x00,
                                          [](Bytes& out) {
                                            out.insert(out.end(), {10, 0, 0, 1});
                                          })},
      {"list of texts", notification(0x08, 30000, -1,
                                     [](Bytes& out) {
                                       out.insert(out.end(), {0x05, 0x08, 0x00});
                                       out.insert(out.end(), 8, 't');
                                     })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool refused = true;
    const size_t unbounded = allocatedByParse(c.body, refused);
    ASSERT_FALSE(refused) << "the default budget takes the frame";
    ASSERT_GT(unbounded, kSmallBudget + kSlack) << "the frame's values must outgrow the small budget";

    const ScopedDecodeBudget budget(kSmallBudget);
    const size_t bounded = allocatedByParse(c.body, refused);
    EXPECT_TRUE(refused);
    EXPECT_LE(bounded, kSmallBudget + kSlack);
  }
}

TEST(ZenDecodeBudget, FrameNearTheLengthLimitCannotTakeMoreThanTheDefaultBudget) {
  if (!AllocationCounter::available()) GTEST_SKIP() << "allocations are counted in sanitizer builds only";
  // 255 arrays of 65535 booleans: a frame just under the limit whose values would take over half a gigabyte.
  const Bytes body = notification(0x08, 255, -1, [](Bytes& out) {
    out.insert(out.end(), {0x09, 0xFF, 0xFF, 0x03});
    out.insert(out.end(), 65535, 1);
  });
  ASSERT_LE(body.size(), ZenMessage::kMaxLength);
  testing_support::LogCapture log;
  ZenMessage incoming(testing_support::receivedFrame(body));

  AllocationCounter counter;
  EXPECT_EQ(incoming.getRoot(), nullptr);
  EXPECT_LE(counter.allocatedBytes(), ZenFrameReader::kDefaultDecodeBudget + kSlack);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("decode budget"), std::string::npos) << log.lines()[0];
}

TEST(ZenDecodeBudget, BudgetIsSettableAndOneTooSmallForTheRootRefusesEvenAnEmptyFrame) {
  // An empty list root costs its object alone.
  const Bytes emptyList = notification(0x08, 0, -1, [](Bytes&) {});
  for (const size_t budget : {size_t{0}, size_t{16}}) {
    const ScopedDecodeBudget scoped(budget);
    EXPECT_THROW(ZenMessage::parseRoot(emptyList), ZenFrameException) << budget;
  }
  const ScopedDecodeBudget scoped(4096);
  EXPECT_EQ(ZenMessage::getDecodeBudget(), 4096u);
  EXPECT_NE(ZenMessage::parseRoot(emptyList), nullptr);
}
