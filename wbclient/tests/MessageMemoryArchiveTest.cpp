/*
 * Checks the in-memory archive that messages are written to and read from: how its capacity grows,
 * how far skips and reads may go, and what its size means. Capacity, position and size are three
 * separate values. Writes move the position and may raise the other two, skips move only the
 * position, and reads are bounded by the size.
 */
#include "HexBytes.h"
#include "MessageMemoryArchive.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using testing_support::hexOf;

// Each step writes or skips count bytes; the capacity, position and size after it.
struct Step {
  enum Kind { kWrite, kSkip } kind;
  size_t count;
  uint64_t capacity;
  uint64_t position;
  uint64_t size;
};

TEST(MessageMemoryArchiveTest, WritingGrowsByItsStepAndSkipsStayBelowTheCapacity) {
  // The growth step equals the initial capacity: with 8, a write ending at 10 grows to 16. If one
  // step is not enough, the capacity becomes exactly what is needed, so 3 + 10 gives 13 and not 4
  // + 4 = 8. A skip that would reach the capacity is ignored whole, and a skip alone never raises
  // the size.
  const struct {
    const char* name;
    uint64_t initialCapacity;
    std::vector<Step> steps;
  } cases[] = {
      {"fills without growing", 8, {{Step::kWrite, 8, 8, 8, 8}}},
      {"grows by one step", 8, {{Step::kWrite, 6, 8, 6, 6}, {Step::kWrite, 4, 16, 10, 10}}},
      {"a write beyond one step takes what it needs", 4, {{Step::kWrite, 3, 4, 3, 3}, {Step::kWrite, 10, 13, 13, 13}}},
      {"an empty archive grows to the write", 0, {{Step::kWrite, 5, 5, 5, 5}}},
      {"skip below the capacity moves", 8, {{Step::kSkip, 7, 8, 7, 0}}},
      {"skip to the capacity does not move", 8, {{Step::kSkip, 4, 8, 4, 0}, {Step::kSkip, 4, 8, 4, 0}}},
      {"skip past the capacity does not move", 8, {{Step::kSkip, 100, 8, 0, 0}}},
      {"size is the highest position written",
       16,
       {{Step::kWrite, 8, 16, 8, 8}, {Step::kSkip, 4, 16, 12, 8}, {Step::kWrite, 2, 16, 14, 14}}},
  };
  const std::vector<uint8_t> source(64, 0xAB);
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    MessageMemoryArchive archive = MessageMemoryArchive::forWriting(testCase.initialCapacity);
    for (const Step& step : testCase.steps) {
      if (step.kind == Step::kWrite)
        archive.writeBytes(source.data(), step.count);
      else
        archive.skip(step.count);
      EXPECT_EQ(archive.getCapacity(), step.capacity);
      EXPECT_EQ(archive.getPosition(), step.position);
      EXPECT_EQ(archive.getSize(), step.size);
    }
  }
}

TEST(MessageMemoryArchiveTest, RewindLetsTheLengthBeWrittenInFront) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(65535);
  archive.skip(4);
  archive.writeU32(5).writeU32(0);
  archive.rewind();
  // The size is 12 here, the 4 skipped bytes plus two numbers. Writing in front after the rewind
  // does not lower it, because it records the highest position written.
  archive.writeU32(static_cast<uint32_t>(archive.getSize()));
  EXPECT_EQ(hexOf(wb_test::bytesOf(archive)), "0c 00 00 00 05 00 00 00 00 00 00 00");
  EXPECT_TRUE(archive.isBuffered());
}

TEST(MessageMemoryArchiveTest, ReadsStopAtTheSize) {
  const std::vector<uint8_t> content = {1, 2, 3, 4, 5, 6};
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(content);
  EXPECT_EQ(archive.getSize(), 6u);
  uint32_t value = 0;
  archive.readU32(value);
  EXPECT_EQ(value, 0x04030201u);
  EXPECT_EQ(archive.remainingBytes(), 2u);

  // Only 2 of the 4 bytes needed are left. The failed read leaves both the position and the
  // caller's value as they were.
  EXPECT_THROW(archive.readU32(value), SerializerException);
  EXPECT_EQ(archive.getPosition(), 4u);
  EXPECT_EQ(value, 0x04030201u);

  uint8_t tail[2];
  archive.readBytes(tail, 2);
  EXPECT_EQ(archive.remainingBytes(), 0u);
  // Reading nothing at the very end is allowed.
  archive.readBytes(tail, 0);
  EXPECT_THROW(archive.readBytes(tail, 1), SerializerException);
  // In 64 bits 6 + SIZE_MAX wraps to 5, so the count has to be compared with the remaining bytes
  // and not added to the position.
  EXPECT_THROW(archive.readBytes(tail, SIZE_MAX), SerializerException);
}

TEST(MessageMemoryArchiveTest, WritingFormReadsOnlyWhatWasWritten) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(16);
  archive.writeU32(9);
  archive.rewind();
  uint32_t value = 0;
  archive.readU32(value);
  EXPECT_EQ(value, 9u);
  // The capacity of 16 would have room for this read, but only 4 bytes were written.
  EXPECT_THROW(archive.readU32(value), SerializerException);
}

}  // namespace
