/*
 * Checks the buffer in its two modes, chosen by reset: packets, read back one at a time, and a
 * stream, read by size or as a whole. Each access is a pair of calls: lock hands out a region and
 * keeps the buffer held, and unlock with that same region commits the write or removes what was
 * read. put and take wrap the pair for the tests, which call lock directly where they need to see
 * the handle, its error or the held state. freeForAnotherThread then tells whether a call that
 * gave no region also left the buffer free.
 */
#include "LockableBuffer.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ZenHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using testing_support::LogCapture;
using testing_support::waitUntil;

// Writes the bytes as one packet (or stream run); false when the buffer has no room.
bool put(LockableBuffer& buffer, const std::vector<uint8_t>& bytes) {
  const LockableBufferData region = buffer.lock(bytes.size(), true);
  // A null region means nothing is held, so returning without unlock is right. Empty bytes also
  // end here, since a write of size 0 gives no region.
  if (!region.data) return false;
  std::memcpy(region.data, bytes.data(), bytes.size());
  buffer.unlock(region);
  return true;
}

// Reads and removes size bytes (0: the oldest packet, or everything stored).
std::vector<uint8_t> take(LockableBuffer& buffer, uint64_t size = 0) {
  const LockableBufferData region = buffer.lock(size, false);
  if (!region.data) return {};
  // Copied before unlock, which removes the bytes and lets a writer reuse their place.
  std::vector<uint8_t> bytes(region.data, region.data + region.length);
  buffer.unlock(region);
  return bytes;
}

// Bytes step by 7 modulo 256, so shifted or mixed-up data shows: pattern(3, 250) gives 250, 1, 8.
std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t index = 0; index < length; ++index) bytes[index] = static_cast<uint8_t>(seed + index * 7);
  return bytes;
}

// Whether another thread can lock the buffer now, i.e. nobody holds it.
bool freeForAnotherThread(LockableBuffer& buffer) {
  std::atomic<bool> locked{false};
  // The question needs a second thread, because the caller may itself be the holder. The thread
  // refers to this function's locals, so it is joined before they go.
  std::thread other([&] {
    buffer.getCapacity();  // takes the buffer's mutex
    locked = true;
  });
  const bool done = waitUntil([&] { return locked.load(); });
  other.join();
  return done;
}

class LockableBufferTest : public ::testing::Test {
 protected:
  LockableBufferTest() { buffer.setName("test buffer"); }

  // Declared before the buffer, so it is built first and outlives it.
  LogCapture log;
  LockableBuffer buffer;
};

TEST_F(LockableBufferTest, PacketsOccupyMultiplesOfSixteenAndReadBackExactly) {
  buffer.reset(false, 64);
  ASSERT_TRUE(put(buffer, pattern(17, 1)));
  EXPECT_EQ(buffer.getAvailable(), 17u);
  EXPECT_EQ(buffer.getCount(), 1u);
  // 17 bytes took 32: exactly 32 remain.
  ASSERT_TRUE(put(buffer, pattern(32, 2)));
  // Even one byte needs a block of 16, and 32 + 32 have used up all 64.
  EXPECT_FALSE(put(buffer, pattern(1, 3)));
  EXPECT_EQ(buffer.getCount(), 2u);

  EXPECT_EQ(take(buffer), pattern(17, 1));
  EXPECT_EQ(buffer.getAvailable(), 32u);
  EXPECT_EQ(buffer.getCount(), 1u);
  EXPECT_EQ(take(buffer), pattern(32, 2));
  EXPECT_EQ(buffer.getAvailable(), 0u);
  EXPECT_EQ(buffer.getCount(), 0u);
}

TEST_F(LockableBufferTest, FullBufferWarnsWithTheRoundedSize) {
  buffer.reset(false, 48);
  ASSERT_TRUE(put(buffer, pattern(17, 1)));
  // The stored 17 bytes occupy 32 of the 48, leaving 16, while another 17 would need 32.
  const LockableBufferData refused = buffer.lock(17, true);
  EXPECT_EQ(refused.data, nullptr);
  EXPECT_EQ(refused.length, 0u);
  EXPECT_EQ(refused.error, LockableBufferData::kNoRoomToWrite);
  EXPECT_TRUE(log.contains(
      "Dropped 1 write(s) since the last report: beyond the resting size in test buffer (last from 17 bytes asked, 32 "
      "needed, 16 resting)"));
  EXPECT_EQ(buffer.getCount(), 1u);
  EXPECT_TRUE(freeForAnotherThread(buffer));
  EXPECT_EQ(take(buffer), pattern(17, 1));
}

TEST_F(LockableBufferTest, StreamReadsBySizeOrEverything) {
  buffer.reset(true, 1000);
  ASSERT_TRUE(put(buffer, pattern(60, 1)));
  ASSERT_TRUE(put(buffer, pattern(40, 2)));
  EXPECT_EQ(buffer.getAvailable(), 100u);

  // A stream read is all or nothing: asking for 101 of 100 bytes fails instead of giving a shorter
  // region.
  const LockableBufferData tooMuch = buffer.lock(101, false);
  EXPECT_EQ(tooMuch.data, nullptr);
  EXPECT_EQ(tooMuch.error, LockableBufferData::kNotEnoughToRead);
  EXPECT_TRUE(freeForAnotherThread(buffer));
  EXPECT_EQ(buffer.getAvailable(), 100u);

  // Size 0 joins both writes into one region, 60 + 40 = 100, so a stream keeps neither write
  // boundaries nor padding.
  const LockableBufferData all = buffer.lock(0, false);
  ASSERT_NE(all.data, nullptr);
  EXPECT_EQ(all.length, 100u);
  buffer.unlock(all);
  EXPECT_EQ(buffer.getAvailable(), 0u);

  ASSERT_TRUE(put(buffer, pattern(60, 1)));
  ASSERT_TRUE(put(buffer, pattern(40, 2)));
  EXPECT_EQ(take(buffer, 60), pattern(60, 1));
  EXPECT_EQ(take(buffer), pattern(40, 2));
}

TEST_F(LockableBufferTest, EmptyReadHoldsNothing) {
  for (const bool stream : {false, true}) {
    buffer.reset(stream, 256);
    const LockableBufferData empty = buffer.lock(0, false);
    EXPECT_EQ(empty.data, nullptr) << stream;
    // Finding nothing to read is no error, so a caller must test data, not error, before using a
    // region.
    EXPECT_EQ(empty.error, LockableBufferData::kNoError) << stream;
    EXPECT_EQ(empty.owner, &buffer) << stream;
    EXPECT_TRUE(freeForAnotherThread(buffer)) << stream;
  }
}

TEST_F(LockableBufferTest, ZeroSizeWriteHoldsNothing) {
  for (const bool stream : {false, true}) {
    buffer.reset(stream, 64);
    // Leaves 16 bytes free, so the empty write below is not turned away for lack of room.
    ASSERT_TRUE(put(buffer, pattern(48, 1)));
    const LockableBufferData nothing = buffer.lock(0, true);
    EXPECT_EQ(nothing.data, nullptr) << stream;
    EXPECT_EQ(nothing.length, 0u) << stream;
    EXPECT_EQ(nothing.error, LockableBufferData::kNoError) << stream;
    // Unlocking a handle with neither data nor error must change nothing; in packet mode it must
    // not add a packet of length 0.
    buffer.unlock(nothing);
    EXPECT_EQ(buffer.getAvailable(), 48u) << stream;
    // The packet count stays 0 in stream mode, whatever is stored.
    EXPECT_EQ(buffer.getCount(), stream ? 0u : 1u) << stream;
    EXPECT_TRUE(freeForAnotherThread(buffer)) << stream;
  }
}

TEST_F(LockableBufferTest, ClearEmptiesAndKeepsTheCapacity) {
  buffer.reset(false, 256);
  for (uint8_t seed = 0; seed < 3; ++seed) ASSERT_TRUE(put(buffer, pattern(20, seed)));
  buffer.clear();
  EXPECT_EQ(buffer.getAvailable(), 0u);
  EXPECT_EQ(buffer.getCount(), 0u);
  EXPECT_EQ(buffer.getCapacity(), 256u);
  EXPECT_TRUE(take(buffer).empty());
  ASSERT_TRUE(put(buffer, pattern(5, 9)));
  EXPECT_EQ(take(buffer), pattern(5, 9));
}

TEST_F(LockableBufferTest, ForeignOrFailedHandlesLeaveBothBuffersUnchanged) {
  LockableBuffer other;
  other.setName("other");
  buffer.reset(false, 256);
  other.reset(false, 256);
  ASSERT_TRUE(put(buffer, pattern(20, 1)));
  ASSERT_TRUE(put(other, pattern(30, 2)));

  const LockableBufferData held = buffer.lock(0, false);
  ASSERT_NE(held.data, nullptr);
  // The handle names its owner, so the other buffer can reject it; the region stays held until its
  // own buffer gets it back.
  other.unlock(held);
  EXPECT_TRUE(log.contains(formatString("Wrong LockableBufferData passed to unlock! (lock: %p, unlock: %p)",
                                        static_cast<void*>(&buffer), static_cast<void*>(&other))));
  EXPECT_EQ(other.getAvailable(), 30u);
  EXPECT_EQ(other.getCount(), 1u);
  // Asked while the region is still held: its 20 bytes count as stored until the right unlock
  // removes them.
  EXPECT_EQ(buffer.getAvailable(), 20u);
  buffer.unlock(held);

  // 33 is more than the 30 bytes stored, and more than the 32 they occupy.
  const LockableBufferData failed = other.lock(33, false);
  ASSERT_EQ(failed.error, LockableBufferData::kNotEnoughToRead);
  other.unlock(failed);
  EXPECT_TRUE(log.contains("Shouldn't pass an error to unlock since buffer shouldn't be loacked! (error: 2)"));
  EXPECT_EQ(other.getAvailable(), 30u);
  EXPECT_EQ(take(other), pattern(30, 2));
  EXPECT_EQ(buffer.getCount(), 0u);
}

TEST_F(LockableBufferTest, ProducerAndConsumerThreadsMovePacketsIntact) {
  constexpr uint32_t kPackets = 10000;
  buffer.reset(false, 4096);
  auto packet = [](uint32_t index) {
    // Lengths run from 4 to 303, so the index always fits in the first four bytes; index 9 gives 4
    // + 333 % 300 = 37.
    std::vector<uint8_t> bytes = pattern(4 + (index * 37) % 300, static_cast<uint8_t>(index));
    std::memcpy(bytes.data(), &index, sizeof index);
    return bytes;
  };
  std::thread producer([&] {
    for (uint32_t index = 0; index < kPackets; ++index) {
      while (!put(buffer, packet(index))) std::this_thread::yield();
    }
  });
  uint32_t received = 0;
  uint32_t intact = 0;
  while (received < kPackets) {
    const std::vector<uint8_t> bytes = take(buffer);
    // No packet is empty, so an empty result can only mean that the producer has stored nothing
    // new yet.
    if (bytes.empty()) {
      std::this_thread::yield();
      continue;
    }
    // Comparing with the packet expected next checks order as well as content: a lost or swapped
    // packet leaves the total short.
    intact += bytes == packet(received) ? 1 : 0;
    ++received;
  }
  producer.join();
  EXPECT_EQ(intact, kPackets);
  EXPECT_EQ(buffer.getCount(), 0u);
}

// The flag shows, without the mutex, whether a region is held: from a lock that gives one to its unlock.
TEST_F(LockableBufferTest, LockedFlagLastsFromAHeldRegionToItsUnlock) {
  struct Case {
    const char* name;
    bool stream;
    std::vector<uint8_t> stored;
    uint64_t size;
    bool write;
    bool held;
  };
  const Case cases[] = {
      {"write a packet", false, {}, 17, true, true},
      {"read the oldest packet", false, pattern(17, 1), 0, false, true},
      {"read every stored byte", true, pattern(100, 1), 0, false, true},
      {"read an empty buffer", false, {}, 0, false, false},
      {"read more than stored", true, pattern(100, 1), 101, false, false},
      {"write beyond the room", false, {}, 65, true, false},
      {"write nothing", false, {}, 0, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The bool counts as 0 or 1: 64 bytes for packets, 128 for streams, whose cases store 100. The
    // refused write of 65 is thus one byte too many.
    buffer.reset(test.stream, 64 + 64 * test.stream);
    if (!test.stored.empty()) {
      ASSERT_TRUE(put(buffer, test.stored));
    }
    EXPECT_FALSE(buffer.isLocked());

    const LockableBufferData region = buffer.lock(test.size, test.write);
    EXPECT_EQ(region.data != nullptr, test.held);
    EXPECT_EQ(buffer.isLocked(), test.held);
    bool seenElsewhere = false;
    // The join ends the thread within this statement, so a plain bool is enough. It can return
    // while the region is held only because isLocked does not wait for the mutex.
    std::thread([&] { seenElsewhere = buffer.isLocked(); }).join();
    EXPECT_EQ(seenElsewhere, test.held);
    if (region.data) buffer.unlock(region);
    EXPECT_FALSE(buffer.isLocked());
    EXPECT_TRUE(freeForAnotherThread(buffer));
  }
}

}  // namespace
