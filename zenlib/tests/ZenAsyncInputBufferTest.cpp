#include "ZenAsyncInputBuffer.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <vector>

namespace {

using testing_support::LogCapture;
using testing_support::waitUntil;

// Counts the reader's waits, so a test knows when a read is about to block.
class ObservedBuffer : public ZenAsyncInputBuffer {
 public:
  using ZenAsyncInputBuffer::ZenAsyncInputBuffer;
  std::atomic<int> waits{0};

 protected:
  void onWait() override { ++waits; }
};

// Releases a reader still blocked when a test stops early, so that its future can be destroyed.
struct InterruptOnExit {
  ZenAsyncInputBuffer& buffer;
  ~InterruptOnExit() { buffer.interrupt(); }
};

struct Region {
  unsigned char* start = nullptr;
  uint64_t length = 0;
};

// Reserves and commits without writing.
Region reserveAndCommit(ZenAsyncInputBuffer& buffer, uint64_t n) {
  Region region;
  buffer.reserve(region.start, region.length);
  buffer.commit(n);
  return region;
}

// Producer side: stores the bytes first, first + 1, ... into the offered region; returns the next value.
unsigned char produce(ZenAsyncInputBuffer& buffer, uint64_t n, unsigned char first) {
  Region region;
  buffer.reserve(region.start, region.length);
  EXPECT_LE(n, region.length);
  for (uint64_t i = 0; i < n; ++i) region.start[i] = static_cast<unsigned char>(first + i);
  buffer.commit(n);
  return static_cast<unsigned char>(first + n);
}

// Reads n bytes and checks that they continue the sequence from `first`; returns the next value.
unsigned char consume(ZenAsyncInputBuffer& buffer, uint64_t n, unsigned char first) {
  std::vector<unsigned char> bytes(n);
  buffer.read(bytes.data(), n);
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(bytes[i], static_cast<unsigned char>(first + i)) << i;
  return static_cast<unsigned char>(first + n);
}

bool readIsInterrupted(ZenAsyncInputBuffer& buffer, uint64_t n) {
  std::vector<unsigned char> bytes(n);
  try {
    buffer.read(bytes.data(), n);
    return false;
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "read operation interrupted");
    return true;
  }
}

}  // namespace

TEST(ZenAsyncInputBuffer, OffersTheContiguousFreeRegion) {
  ZenAsyncInputBuffer buffer(10);
  const Region whole = reserveAndCommit(buffer, 10);
  ASSERT_EQ(whole.length, 10u);
  unsigned char* base = whole.start;

  // readPos 6, 4 bytes held, writePos 0: the gap before readPos.
  std::vector<unsigned char> sink(10);
  buffer.read(sink.data(), 6);
  Region region = reserveAndCommit(buffer, 0);
  EXPECT_EQ(region.start, base);
  EXPECT_EQ(region.length, 6u);

  // readPos 0, 4 bytes held: the space after them, to the end.
  ZenAsyncInputBuffer fresh(10);
  base = reserveAndCommit(fresh, 4).start;
  region = reserveAndCommit(fresh, 0);
  EXPECT_EQ(region.start, base + 4);
  EXPECT_EQ(region.length, 6u);
  EXPECT_EQ(fresh.available(), 4u);
}

TEST(ZenAsyncInputBuffer, GrowsWhenFullAndKeepsTheByteOrder) {
  struct Case {
    uint64_t capacity;
    uint64_t readBeforeGrowth;  // moves readPos, refilled before the buffer is full
    uint64_t expectedGrowth;
  };
  for (const Case& c : {Case{0, 0, 1024}, Case{10, 0, 1024}, Case{1000, 300, 300}}) {
    ZenAsyncInputBuffer buffer(c.capacity);
    unsigned char next = 0;
    unsigned char expected = 0;
    if (c.capacity != 0) next = produce(buffer, c.capacity, next);
    if (c.readBeforeGrowth != 0) {
      expected = consume(buffer, c.readBeforeGrowth, expected);
      next = produce(buffer, c.readBeforeGrowth, next);  // fills the wrapped gap
    }
    ASSERT_EQ(buffer.available(), c.capacity) << c.capacity;

    Region region;
    buffer.reserve(region.start, region.length);
    buffer.commit(0);
    EXPECT_EQ(region.length, c.expectedGrowth) << c.capacity;

    next = produce(buffer, c.expectedGrowth, next);
    consume(buffer, buffer.available(), expected);
    EXPECT_TRUE(buffer.isEmpty());
  }
}

TEST(ZenAsyncInputBuffer, GrowthStopsAtTheMaximumCapacityAndIsReported) {
  struct Case {
    uint64_t capacity;
    uint64_t maximum;
    uint64_t readBeforeGrowth;
    uint64_t expectedGrowth;
  };
  // The growth is cut to what the maximum allows, also when the unread bytes wrap.
  for (const Case& c : {Case{10, 15, 0, 5}, Case{10, 13, 6, 3}, Case{10, 10, 0, 0}, Case{10, 4, 0, 0}}) {
    LogCapture log;
    ObservedBuffer buffer(c.capacity, c.maximum);
    unsigned char next = produce(buffer, c.capacity, 0);
    unsigned char expected = 0;
    if (c.readBeforeGrowth != 0) {
      expected = consume(buffer, c.readBeforeGrowth, expected);
      next = produce(buffer, c.readBeforeGrowth, next);
    }
    Region region;
    buffer.reserve(region.start, region.length);
    buffer.commit(0);
    ASSERT_EQ(region.length, c.expectedGrowth) << c.maximum;
    if (c.expectedGrowth != 0) {
      next = produce(buffer, c.expectedGrowth, next);
      EXPECT_EQ(reserveAndCommit(buffer, 0).length, 0u) << c.maximum;
    }

    const uint64_t maximum = std::max(c.capacity, c.maximum);
    EXPECT_TRUE(buffer.reachedMaximumCapacity()) << c.maximum;
    EXPECT_EQ(buffer.available(), maximum);
    EXPECT_TRUE(log.contains("Input buffer full at its maximum capacity of " + std::to_string(maximum) + " bytes"));

    // Reading makes room again; the bytes came through in order.
    expected = consume(buffer, 3, expected);
    EXPECT_FALSE(buffer.reachedMaximumCapacity());
    EXPECT_EQ(reserveAndCommit(buffer, 0).length, 3u);
    consume(buffer, buffer.available(), expected);
  }
}

// Such a read could only wait for ever: nothing the producer does can make that many bytes fit.
TEST(ZenAsyncInputBuffer, ReadBeyondTheMaximumCapacityFailsAtOnce) {
  ObservedBuffer buffer(10, 16);
  produce(buffer, 10, 0);
  std::vector<unsigned char> bytes(17);
  EXPECT_THROW(buffer.read(bytes.data(), 17), std::length_error);
  EXPECT_EQ(buffer.available(), 10u);
  consume(buffer, 10, 0);
}

TEST(ZenAsyncInputBuffer, BlockedReadIsReleasedByCommitsFromAnotherThread) {
  ObservedBuffer buffer(16);
  unsigned char next = produce(buffer, 3, 0);

  auto reader = std::async(std::launch::async, [&] {
    unsigned char bytes[5];
    buffer.read(bytes, 5);
    return std::vector<unsigned char>(bytes, bytes + 5);
  });
  InterruptOnExit release{buffer};
  ASSERT_TRUE(waitUntil([&] { return buffer.waits >= 1; }));

  // Four bytes are not enough: the reader wakes and goes back to waiting.
  const int waitsBefore = buffer.waits;
  std::thread producer([&] { next = produce(buffer, 1, next); });
  producer.join();
  ASSERT_TRUE(waitUntil([&] { return buffer.waits > waitsBefore; }));
  EXPECT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  producer = std::thread([&] { produce(buffer, 2, next); });
  producer.join();
  ASSERT_EQ(reader.wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_EQ(reader.get(), (std::vector<unsigned char>{0, 1, 2, 3, 4}));
  EXPECT_EQ(buffer.available(), 1u);
}

TEST(ZenAsyncInputBuffer, InterruptFailsOnlyReadsThatMustWait) {
  ObservedBuffer buffer(8);
  produce(buffer, 4, 0);
  EXPECT_FALSE(buffer.isInterrupted());

  auto reader = std::async(std::launch::async, [&] { return readIsInterrupted(buffer, 6); });
  InterruptOnExit release{buffer};
  ASSERT_TRUE(waitUntil([&] { return buffer.waits >= 1; }));
  buffer.interrupt();
  ASSERT_EQ(reader.wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  EXPECT_TRUE(buffer.isInterrupted());

  EXPECT_TRUE(readIsInterrupted(buffer, 5));
  EXPECT_EQ(consume(buffer, 4, 0), 4);  // held bytes are still served
  EXPECT_TRUE(readIsInterrupted(buffer, 1));
}
