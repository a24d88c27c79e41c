/*
 * Checks how PacketReorderHelper puts packets back in order, drops late ones and joins fragments,
 * and how `sequenceDistance` and `sequenceBefore` compare wrapping numbers. The fixture copies a
 * datagram into the manager's receive ring, gives it to the context as a packet or a fragment and
 * then drains `next` for the released numbers. Many tests run tables of inputs and expected
 * releases, with a new context per case. The last ones use rings of four and three chunks, where
 * held bytes are soon handed out again.
 */
#include "PacketReorderHelper.h"

#include "LogCapture.h"
#include "RecordingPacketManager.h"
#include "VideoDatagramPacket.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::LogCapture;

namespace {

using Numbers = std::vector<int64_t>;

class PacketReorderHelperTest : public testing::Test {
 protected:
  explicit PacketReorderHelperTest(size_t receiveRingSize = RecordingPacketManager::kRingSize)
      : manager(true, true, receiveRingSize) {
    restart();
  }

  // A new context, as the manager attaches it.
  void restart() {
    context = std::make_unique<PacketReorderHelper>();
    context->attach(manager);
  }

  // Hands the context one datagram received into the next chunk of the receive ring; answers the numbers it
  // releases.
  Numbers add(const Bytes& datagram) {
    // As the manager does on receiving: a packet knows the ring slice its bytes lie in, and a fragment goes to the
    // context as its fields and a view of its bytes.
    if (first_byte::fragmentFormat(datagram[0])) {
      context->addFragment(manager.fragmentInReceiveRing(datagram));
    } else {
      const MultiplexDatagramPacket view = manager.intoReceiveRing(datagram);
      CircularBuffer& ring = manager.getReceiveRing();
      auto packet = std::make_shared<VideoDatagramPacketV1NoFragment>(view);
      // The position lets the packet find out later that its chunk was handed out again while it
      // was held.
      packet->setRingSlice(ring, ring.positionOf(view.getData()));
      context->add(packet);
    }
    Numbers released;
    while (std::shared_ptr<MultiplexDatagramPacket> packet = context->next()) released.push_back(packet->getNumber());
    return released;
  }
  Numbers add(int64_t number) { return add(videoWhole(static_cast<uint16_t>(number), {0xB0})); }
  // A version-0 video packet, whose number is 32 bits wide.
  Numbers addVersion0(uint32_t number) {
    // First byte 0x01, two further header bytes, the number in four bytes with the low one first,
    // then one payload byte: number 1000 is stored as E8 03 00 00.
    Bytes datagram = {0x01, 0x00, 0x00, 0, 0, 0, 0, 0xB0};
    for (int i = 0; i < 4; ++i) datagram[3 + i] = static_cast<uint8_t>(number >> (8 * i));
    const MultiplexDatagramPacket view = manager.intoReceiveRing(datagram);
    auto packet = std::make_shared<VideoDatagramPacketV0>(view);
    packet->setRingSlice(manager.getReceiveRing(), manager.getReceiveRing().positionOf(view.getData()));
    context->add(packet);
    Numbers released;
    while (std::shared_ptr<MultiplexDatagramPacket> out = context->next()) released.push_back(out->getNumber());
    return released;
  }
  // Fragment i of a packet of three (index 2 is the last).
  Numbers addFragment(int64_t number, uint8_t index, size_t payloadLength = 1) {
    return add(videoFragment(static_cast<uint16_t>(number), index, index == 2, Bytes(payloadLength, index)));
  }

  // Ordering on with that last number and nothing held.
  void orderingOnWithLast(int64_t last) {
    // For 10 this adds 8, 7, 9, 10: 8 is released, 7 is one behind and turns ordering on, 9 and 10
    // follow directly and leave nothing held. Adding 65536 keeps the value from going negative, so
    // for 0 the sequence is 65534, 65533, 65535, 0.
    for (int64_t behind : {2, 3, 1, 0}) add((last + 65536 - behind) % 65536);
  }

  // Other traffic that takes the receive ring once round.
  void lapTheRing() {
    CircularBuffer& ring = manager.getReceiveRing();
    for (size_t taken = 0; taken < ring.getSize(); taken += ring.getChunkSize()) ring.next();
  }

  // Declared before the context, so it is destroyed after the context that is attached to it.
  RecordingPacketManager manager;
  std::unique_ptr<PacketReorderHelper> context;
};

struct Step {
  int64_t number;
  Numbers released;
};

std::string describe(const std::vector<Step>& steps, size_t upTo) {
  std::string text;
  for (size_t i = 0; i <= upTo; ++i) text += std::to_string(steps[i].number) + " ";
  return text;
}

}  // namespace

TEST(PacketSequence, DistanceWrapsAt65536) {
  struct Case {
    int64_t a;
    int64_t b;
    uint64_t distance;
  };
  // Up to 32768 the plain difference counts, from there to 65536 it is subtracted from 65536, and
  // beyond that it counts unchanged: 65534 and 3 differ by 65531, which gives 5, whereas 0 and
  // 65537 stay 65537 apart.
  const Case cases[] = {
      {7, 7, 0},           {7, 12, 5},
      {12, 7, 5},          {65535, 0, 1},
      {0, 65535, 1},       {0, 32768, 32768},
      {1, 32770, 32767},   {65534, 3, 5},
      {0, 65536, 0},       {0, 65537, 65537},
      {-1, 3, 4},          {70000, 0, 70000},
      {0, 100000, 100000}, {4294967295, 0, 4294967295},
  };
  for (const Case& c : cases) EXPECT_EQ(sequenceDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
}

TEST(PacketSequence, BeforeWrapsAt65536) {
  struct Case {
    int64_t a;
    int64_t b;
    bool before;
  };
  // A difference of 32767 or less puts the smaller number first, a greater one the larger: 40000
  // comes before 100 because they are 39900 apart. At exactly 32768 the larger one is first, so
  // just one of the two orders holds.
  const Case cases[] = {
      {1, 2, true},      {2, 1, false},      {5, 5, false},       {65535, 0, true},  {0, 65535, false},
      {65530, 3, true},  {3, 65530, false},  {0, 32767, true},    {32767, 0, false}, {32768, 0, true},
      {0, 32768, false}, {40000, 100, true}, {100, 40000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(sequenceBefore(c.a, c.b), c.before) << c.a << " " << c.b;
}

TEST_F(PacketReorderHelperTest, ReleasesAsTheyComeUntilOneIsAFewBehind) {
  // In the input 1, 2, 4, 3, 5 the 3 is one behind 4: it is dropped and ordering goes on, and 5
  // passes as the direct successor of 4. In 100, 95, 97 the 95 is too far behind, so ordering
  // stays off and 97 passes although it is 2 ahead.
  struct Case {
    const char* name;
    Numbers input;
    Numbers released;
  };
  // The last number of each input probes the mode: 2 ahead is held with ordering on, released with it off.
  const Case cases[] = {
      {"1 behind turns ordering on and is dropped", {100, 99, 102}, {100}},
      {"4 behind turns ordering on and is dropped", {100, 96, 102}, {100}},
      {"5 behind is released, ordering stays off", {100, 95, 97}, {100, 95, 97}},
      {"the same number is released again", {100, 100, 102}, {100, 100, 102}},
      {"ahead is released", {100, 101, 105, 103}, {100, 101, 105}},
      {"out of order at the start", {1, 2, 4, 3, 5}, {1, 2, 4, 5}},
      {"no wrap while off: 65535 after 0 is far behind", {0, 65535, 1}, {0, 65535, 1}},
      {"the first packet may have any number", {65535, 65533}, {65535}},
  };
  for (const Case& c : cases) {
    restart();
    Numbers released;
    for (int64_t number : c.input) {
      const Numbers out = add(number);
      released.insert(released.end(), out.begin(), out.end());
    }
    EXPECT_EQ(released, c.released) << c.name;
  }
}

TEST_F(PacketReorderHelperTest, WindowRules) {
  // A step lists what that one number releases, so the table also fixes the moment of release.
  // Take 12 held after 10, then 17: it is 7 ahead, so the gap at 11 is given up and 12 goes out.
  // 17 is now 5 ahead of 12, still inside the window, and waits until 13 to 16 have come.
  struct Case {
    const char* name;
    int64_t last;
    std::vector<Step> steps;
  };
  // Numbers are 16 bits wide here, so ahead and behind overlap: 65532 after 10 is 65522 ahead or
  // 14 behind and is late, while 65531, 15 behind, starts anew. With a packet held, 14 ahead still
  // releases it, and 15 ahead discards it.
  const Case cases[] = {
      {"12 and 13 held, 11 fills the gap", 10, {{12, {}}, {13, {}}, {11, {11, 12, 13}}, {14, {14}}}},
      {"12 and 14 held, 11 releases up to 12 and 14 waits for 13",
       10,
       {{12, {}}, {14, {}}, {11, {11, 12}}, {13, {13, 14}}}},
      {"5 ahead is held, 6 ahead gives up the gap", 10, {{15, {}}, {16, {15, 16}}}},
      {"12 held, 17 gives up 11 and is held itself",
       10,
       {{12, {}}, {17, {12}}, {13, {13}}, {14, {14}}, {15, {15}}, {16, {16, 17}}}},
      {"12 held, 24 (14 ahead) gives up 11", 10, {{12, {}}, {24, {12, 24}}}},
      {"12 held, 25 (15 ahead) resynchronises and drops 12", 10, {{12, {}}, {25, {25}}, {11, {}}, {26, {26}}}},
      {"12 held, 30 resynchronises", 10, {{12, {}}, {30, {30}}, {31, {31}}}},
      {"12 held twice is released once", 10, {{12, {}}, {12, {}}, {11, {11, 12}}}},
      {"1 and 10 behind are late", 10, {{9, {}}, {0, {}}, {10, {10}}}},
      {"14 behind is late, 15 behind starts anew", 20, {{6, {}}, {5, {5}}, {6, {6}}}},
      {"6 to 15 ahead with nothing held is released", 10, {{16, {16}}, {31, {31}}}},
      {"the last number again gives up the gap and is late", 10, {{12, {}}, {10, {12}}, {13, {13}}}},
      // Giving up holes leaves the gap counting one more than is held; once nothing is held, the next packet must
      // go out rather than wait for a held one that is not there.
      {"a gap left with nothing held",
       10,
       {{12, {}}, {13, {}}, {10, {12}}, {12, {13}}, {14, {14}}, {15, {15}}, {17, {}}, {16, {16, 17}}}},
      {"65522 ahead counts as behind", 10, {{65532, {}}, {65531, {65531}}}},
      {"65520 ahead with one held resynchronises", 10, {{12, {}}, {65530, {65530}}}},
      {"65521 ahead with one held gives up the gap", 10, {{12, {}}, {65531, {12, 65531}}}},
      {"across the wrap: 1 held after 65535, 0 fills the gap", 65535, {{1, {}}, {0, {0, 1}}, {2, {2}}}},
      {"across the wrap: 0 held after 65534 goes out after 65535", 65534, {{0, {}}, {65535, {65535, 0}}}},
      {"across the wrap: 4 is held, 5 gives up the gap", 65535, {{4, {}}, {5, {4, 5}}}},
      {"across the wrap: 65535 is late after 0", 0, {{65535, {}}, {65522, {}}, {1, {1}}}},
  };
  for (const Case& c : cases) {
    restart();
    orderingOnWithLast(c.last);
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(add(c.steps[i].number), c.steps[i].released) << c.name << ": after " << describe(c.steps, i);
  }
}

TEST_F(PacketReorderHelperTest, Version0NumbersWrapAtTheirOwnWidth) {
  struct Case {
    const char* name;
    uint32_t last;
    std::vector<std::pair<uint32_t, Numbers>> steps;
  };
  const uint32_t last = 1000;
  // Distances that wrap for 16-bit numbers are plain steps forward here, so 1000 + 65522 is
  // released and becomes the new last number instead of being late. With one packet held, such a
  // jump resynchronises and drops the held one.
  const Case cases[] = {
      {"65521 ahead", last, {{last + 65521, {last + 65521}}, {last + 65522, {last + 65522}}}},
      {"65522 ahead", last, {{last + 65522, {last + 65522}}, {last + 65523, {last + 65523}}}},
      {"70000 ahead", last, {{last + 70000, {last + 70000}}, {last + 70001, {last + 70001}}}},
      {"2^31 ahead", last, {{last + 0x80000000u, {last + 0x80000000u}}, {last + 0x80000001u, {last + 0x80000001u}}}},
      {"65522 ahead with one held",
       last,
       {{last + 2, {}}, {last + 65522, {last + 65522}}, {last + 65523, {last + 65523}}}},
      {"still late 1 to 14 behind", last, {{last - 1, {}}, {last - 14, {}}, {last + 1, {last + 1}}}},
      {"across the 32-bit wrap: 1 held, 0 fills the gap", 0xFFFFFFFFu, {{1, {}}, {0, {0, 1}}, {2, {2}}}},
  };
  for (const Case& c : cases) {
    restart();
    // Ordering on with that last number: released as they come until one is 2 behind.
    for (uint32_t behind : {2u, 1u, 3u, 0u}) addVersion0(c.last - behind);
    for (const auto& [number, released] : c.steps) EXPECT_EQ(addVersion0(number), released) << c.name << ": " << number;
  }
}

TEST_F(PacketReorderHelperTest, FragmentHelperSelection) {
  constexpr int kWhole = -1;
  struct Datagram {
    int64_t number;
    int index;
  };
  // The expected releases imply four fragment helpers. Packets 20 to 23 fill them; 24 takes the
  // one of 20, the farthest at distance 4. When fragments 1 and 2 of 20 arrive later, they start a
  // new reassembly that lacks fragment 0, so 20 does not come out.
  struct Case {
    const char* name;
    std::vector<Datagram> input;
    Numbers released;
  };
  // Distance 5 is stale in both directions: with 7 and 12, a fragment of either one discards what
  // was collected of the other. Fragment 0 of both is lost that way, so neither completes.
  const Case cases[] = {
      {"a fragment of another packet takes an empty helper", {{7, 0}, {8, 0}, {7, 1}, {7, 2}, {8, 1}, {8, 2}}, {7, 8}},
      {"of five packets in reassembly the farthest is given up",
       {{20, 0},
        {21, 0},
        {22, 0},
        {23, 0},
        {24, 0},
        {21, 1},
        {21, 2},
        {22, 1},
        {22, 2},
        {23, 1},
        {23, 2},
        {20, 1},
        {20, 2},
        {24, 1},
        {24, 2}},
       {21, 22, 23, 24}},
      {"on equal distance the lowest helper is given up",
       {{10, 0}, {11, 0}, {13, 0}, {14, 0}, {12, 0}, {14, 1}, {14, 2}, {10, 1}, {10, 2}},
       {14}},
      {"a packet 4 away keeps its helper", {{7, 0}, {11, 0}, {7, 1}, {7, 2}, {11, 1}, {11, 2}}, {7, 11}},
      {"a packet 5 away is stale and given up", {{7, 0}, {12, 0}, {7, 1}, {7, 2}, {12, 1}, {12, 2}}, {}},
      {"a whole packet 4 away keeps unfinished packets", {{7, 0}, {7, 1}, {3, kWhole}, {7, 2}}, {3, 7}},
      {"a whole packet 5 away gives every unfinished packet up", {{7, 0}, {7, 1}, {2, kWhole}, {7, 2}}, {2}},
  };
  for (const Case& c : cases) {
    restart();
    LogCapture log;
    Numbers released;
    for (const Datagram& datagram : c.input) {
      const Numbers out = datagram.index == kWhole ? add(datagram.number)
                                                   : addFragment(datagram.number, static_cast<uint8_t>(datagram.index));
      released.insert(released.end(), out.begin(), out.end());
    }
    EXPECT_EQ(released, c.released) << c.name;
    // Giving up an unfinished packet by these rules is silent, unlike the loss of overwritten
    // fragments tested below.
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

// The last fragment of a packet, index 2, comes before others of the same packet here, so
// completion rests on having all three and not on seeing the last.
TEST_F(PacketReorderHelperTest, JoinedPacketsAreOrderedLikeWholeOnes) {
  orderingOnWithLast(10);
  // 12 completes first and waits; 11 completes and releases both.
  EXPECT_EQ(addFragment(12, 2), Numbers{});
  EXPECT_EQ(addFragment(11, 0), Numbers{});
  EXPECT_EQ(addFragment(12, 0), Numbers{});
  EXPECT_EQ(addFragment(12, 1), Numbers{});
  EXPECT_EQ(addFragment(11, 2), Numbers{});
  EXPECT_EQ(addFragment(11, 1), (Numbers{11, 12}));
}

namespace {

// A receive ring of four chunks, which comes round quickly.
class SmallRingReorderTest : public PacketReorderHelperTest {
 protected:
  SmallRingReorderTest() : PacketReorderHelperTest(4 * CircularBuffer::kDefaultChunkSize) {}
};

}  // namespace

TEST_F(SmallRingReorderTest, HeldPacketOverwrittenInTheRingIsDroppedNotReleased) {
  orderingOnWithLast(10);
  LogCapture log;
  EXPECT_EQ(add(12), Numbers{});
  // 12 waits for 11 with its bytes still in the ring, and one lap hands its chunk out again. The
  // context notices nothing until its next call: 11 fills the gap and goes out, and 12 would have
  // followed.
  lapTheRing();
  EXPECT_EQ(add(11), Numbers{11});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Dropping packet 12: the receive ring has handed out its bytes again"});
  // 12 counts as released: the window goes on after it.
  EXPECT_EQ(add(13), Numbers{13});
}

TEST_F(SmallRingReorderTest, FragmentsOverwrittenInTheRingAreGivenUp) {
  {
    SCOPED_TRACE("completed over an overwritten fragment");
    LogCapture log;
    EXPECT_EQ(addFragment(7, 0), Numbers{});
    // Fragment 0 now lies in a chunk that was handed out again. When fragment 2 completes the
    // packet, joining would copy foreign bytes, so the packet is dropped instead.
    lapTheRing();
    EXPECT_EQ(addFragment(7, 1), Numbers{});
    EXPECT_EQ(addFragment(7, 2), Numbers{});
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Dropping the fragments of packet 7: the receive ring has handed out their bytes again"});
  }
  {
    SCOPED_TRACE("repeat of an overwritten fragment");
    LogCapture log;
    EXPECT_EQ(addFragment(9, 0), Numbers{});
    lapTheRing();
    // Never compared with the bytes the ring has handed out again: the packet starts over with it.
    EXPECT_EQ(addFragment(9, 0), Numbers{});
    EXPECT_EQ(addFragment(9, 1), Numbers{});
    EXPECT_EQ(addFragment(9, 2), Numbers{9});
    // Within the interval of the first drop's line, the second is summed, for the summary to come.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    // Both blocks use the same manager, so the count covers the drop of packet 7 and that of the
    // first fragment of packet 9.
    EXPECT_EQ(manager.receiveDropCount(PacketManager::kDropFragmentsOverwritten), 2u);
  }
}

namespace {

class TinyRingReorderTest : public PacketReorderHelperTest {
 protected:
  // One chunk fewer than in SmallRingReorderTest, where three fragments leave a fourth chunk for
  // the packet they make.
  TinyRingReorderTest() : PacketReorderHelperTest(3 * CircularBuffer::kDefaultChunkSize) {}
};

}  // namespace

TEST_F(TinyRingReorderTest, RingTooSmallToJoinDropsThePacket) {
  LogCapture log;
  // Three fragments fill the ring; the joined packet comes round over the first of them.
  EXPECT_EQ(addFragment(7, 0, 1000), Numbers{});
  EXPECT_EQ(addFragment(7, 1, 1000), Numbers{});
  EXPECT_EQ(addFragment(7, 2, 1000), Numbers{});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Receive ring too small to join packet 7"});
}
