/*
 * Checks how the ring hands out contiguous slices, goes back to its start when the rest is too
 * short, and tells whether an older slice has been overwritten. Addresses are compared as offsets
 * from the first slice, which lies at the start of the ring. Positions, unlike addresses, keep
 * growing from lap to lap and count skipped tails too, so one address has a new position each time
 * it is handed out. Packets over a slice remember its position and use it to tell whether their
 * bytes are still theirs.
 */
#include "CircularBuffer.h"

#include "VideoDatagramPacket.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

size_t offsetIn(CircularBuffer& ring, const uint8_t* slice, const uint8_t* base) {
  EXPECT_TRUE(ring.contains(slice));
  return static_cast<size_t>(slice - base);
}

}  // namespace

TEST(CircularBuffer, SlicesWrapAndSkipTheTail) {
  struct Case {
    size_t size;
    std::vector<size_t> requests;
    std::vector<size_t> offsets;
  };
  // A slice is never split. In the last case 2500 bytes do not fit the 2000 left after the first
  // slice, so they start at 0; the next 500 fill the ring exactly to its end, and the final byte
  // starts it again.
  const Case cases[] = {
      {4000, {1500, 1500, 1500}, {0, 1500, 0}},
      {3000, {1500, 1500, 1500}, {0, 1500, 0}},
      {3000, {3000, 3000}, {0, 0}},
      {3000, {1000, 2500, 500, 1}, {0, 0, 2500, 0}},
  };
  for (const Case& c : cases) {
    CircularBuffer ring(c.size);
    // The first slice starts the ring.
    const uint8_t* base = ring.allocate(c.requests[0]);
    std::vector<size_t> offsets{0};
    for (size_t i = 1; i < c.requests.size(); ++i)
      offsets.push_back(offsetIn(ring, ring.allocate(c.requests[i]), base));
    EXPECT_EQ(offsets, c.offsets) << c.size;
  }
}

TEST(CircularBuffer, ChunksOfTheChunkSize) {
  CircularBuffer ring(4000);
  EXPECT_EQ(ring.getChunkSize(), 1500u);
  EXPECT_EQ(ring.getSize(), 4000u);
  const uint8_t* base = ring.next();
  EXPECT_EQ(offsetIn(ring, ring.next(), base), 1500u);
  EXPECT_EQ(offsetIn(ring, ring.next(), base), 0u);
  // Affects later slices only. The ring goes on from where it was, so the next two lie 100 bytes
  // apart.
  ring.setChunkSize(100);
  EXPECT_EQ(ring.getChunkSize(), 100u);
  EXPECT_EQ(offsetIn(ring, ring.next(), base), 1500u);
  EXPECT_EQ(offsetIn(ring, ring.next(), base), 1600u);
}

TEST(CircularBuffer, SliceLargerThanTheRingOverflows) {
  CircularBuffer ring(1000);
  try {
    // The default chunk of 1500 bytes cannot fit a ring of 1000, however often it goes round.
    ring.next();
    FAIL() << "no overflow";
  } catch (const std::overflow_error& error) {
    EXPECT_STREQ(error.what(), "Circular buffer overflow");
  }
  // Nothing was handed out: the ring still serves what fits.
  const uint8_t* whole = ring.allocate(1000);
  EXPECT_EQ(ring.allocate(1), whole);
}

TEST(CircularBuffer, SliceStaysLiveUntilTheRingComesBackToIt) {
  CircularBuffer ring(4000);
  const uint8_t* first = ring.next();
  const uint64_t firstPosition = ring.positionOf(first);
  const uint64_t secondPosition = ring.positionOf(ring.next());
  EXPECT_TRUE(ring.isLive(firstPosition));
  EXPECT_TRUE(ring.isLive(secondPosition));

  // The third chunk skips the tail and starts the ring again, over the first.
  const uint8_t* third = ring.next();
  EXPECT_EQ(third, first);
  // A slice is live while the end of what was handed out is at most one ring size past its start.
  // The third chunk runs from position 4000 to 5500: more than 4000 past the first at 0, but
  // exactly 4000 past the second at 1500.
  EXPECT_FALSE(ring.isLive(firstPosition));
  EXPECT_TRUE(ring.isLive(secondPosition));
  EXPECT_EQ(ring.positionOf(first), 4000u);
  EXPECT_TRUE(ring.isLive(ring.positionOf(third)));

  ring.next();
  EXPECT_FALSE(ring.isLive(secondPosition));
}

TEST(CircularBuffer, PacketOverASliceKnowsWhenItIsOverwritten) {
  CircularBuffer ring(3000);
  uint8_t* slice = ring.next();
  VideoDatagramPacketV1NoFragment packet(slice, ring.getChunkSize());
  packet.setRingSlice(ring, ring.positionOf(slice));
  // The copy takes the ring and position along, so it goes stale together with the original.
  VideoDatagramPacketV1NoFragment copy(packet);
  ring.next();
  EXPECT_TRUE(packet.isLive());
  ring.next();
  EXPECT_FALSE(packet.isLive());
  EXPECT_FALSE(copy.isLive());

  uint8_t own[16] = {};
  // With no ring slice set, nothing can overwrite the packet's bytes behind its back, so it counts
  // as live.
  EXPECT_TRUE(VideoDatagramPacketV1NoFragment(own, sizeof own).isLive());
}

TEST(CircularBufferDeathTest, DebugBuildsStopAtTheBytesOfAnOverwrittenPacket) {
  CircularBuffer ring(3000);
  uint8_t* slice = ring.next();
  VideoDatagramPacketV1NoFragment packet(slice, ring.getChunkSize());
  packet.setRingSlice(ring, ring.positionOf(slice));
  ring.next();
  ring.next();
  // Death is expected only in builds with assertions. With NDEBUG the macro merely runs the
  // statement.
  EXPECT_DEBUG_DEATH(packet.getPayload(), "ring came back to its bytes");
  EXPECT_DEBUG_DEATH(packet.getNumber(), "ring came back to its bytes");
}

TEST(CircularBuffer, TrimmingTheLastSliceHandsItsEndOutAgain) {
  CircularBuffer ring(10000);
  const uint8_t* base = ring.allocate(1000);
  const uint64_t basePosition = ring.positionOf(base);
  uint8_t* room = ring.allocate(4000);
  // The slice covered offsets 1000 to 5000. Cut to its first 1500 bytes it ends at 2500.
  ring.trimLast(room + 1500);
  // The next slice starts where the trimmed one now ends, and the earlier slice keeps its position.
  EXPECT_EQ(offsetIn(ring, ring.allocate(100), base), 2500u);
  EXPECT_EQ(ring.positionOf(base), basePosition);

  // Only an end within the slice handed out last is taken.
  uint8_t* last = ring.allocate(1000);
  EXPECT_THROW(ring.trimLast(last - 1), std::invalid_argument);
  EXPECT_THROW(ring.trimLast(last + 1001), std::invalid_argument);
  // Both ends of the range are allowed. Trimming to the slice's own start empties it, and the next
  // slice gets the same address.
  ring.trimLast(last);
  EXPECT_EQ(ring.allocate(1), last);
}

TEST(CircularBuffer, TrimmedBytesWereNeverWrittenSoTheLapBeforeKeepsThem) {
  CircularBuffer ring(4000);
  ring.allocate(2000);
  const uint8_t* tail = ring.allocate(2000);
  const uint64_t tailPosition = ring.positionOf(tail);
  // A slice over the whole ring reaches the tail's bytes; trimmed back to its first half, it leaves them alone.
  uint8_t* room = ring.allocate(4000);
  // The tail is at position 2000, so it lasts until the end passes 6000. The full slice takes the
  // end to 8000; trimming brings it back to 6000, and the tail is live again until the next 2000
  // bytes are handed out.
  EXPECT_FALSE(ring.isLive(tailPosition));
  ring.trimLast(room + 2000);
  EXPECT_TRUE(ring.isLive(tailPosition));
  EXPECT_EQ(ring.allocate(2000), tail);
  EXPECT_FALSE(ring.isLive(tailPosition));
}
