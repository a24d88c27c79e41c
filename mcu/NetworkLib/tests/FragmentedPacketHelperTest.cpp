#include "FragmentedPacketHelper.h"

#include "AudioDatagramPacket.h"
#include "LogCapture.h"
#include "RecordingPacketManager.h"
#include "VideoDatagramPacket.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::LogCapture;

namespace {

// Packet 7 in three fragments: index 2 is the last.
const Bytes kPayloads[] = {{0xA1, 0xA2}, {0xB1, 0xB2, 0xB3}, {0xC1}};
const Bytes kJoined = {0x11, 0x09, 0x07, 0x00, 0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 0xC1};
constexpr uint8_t kPort = 2;

class FragmentedPacketHelperTest : public testing::Test {
 protected:
  FragmentedPacketHelperTest() { helper.setManager(manager); }

  // A received fragment, lying in a chunk of the receive ring as the manager would hand it over.
  DatagramFragment received(const Bytes& datagram) { return manager.fragmentInReceiveRing(datagram); }

  // Fragment i of packet 7 (key frame, port 2), with another payload when altered.
  DatagramFragment fragment(uint8_t index, bool last, bool altered = false) {
    Bytes datagram = videoFragment(7, index, last, index < 3 ? kPayloads[index] : Bytes{0xD1}, kPort);
    datagram[1] |= 0x01;
    if (altered) datagram.back() ^= 0xFF;
    return received(datagram);
  }
  DatagramFragment fragment(uint8_t index) { return fragment(index, index == 2); }

  RecordingPacketManager manager;
  FragmentedPacketHelper helper;
};

}  // namespace

TEST_F(FragmentedPacketHelperTest, JoinsFragmentsInAnyOrder) {
  const std::vector<std::vector<uint8_t>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}, {0, 2, 1}};
  for (const auto& order : orders) {
    std::string name;
    for (uint8_t index : order) name += std::to_string(index);
    for (size_t i = 0; i < order.size(); ++i) {
      helper.addPacket(fragment(order[i]));
      EXPECT_EQ(helper.isIncomplete(), i + 1 < order.size()) << name << " after " << i + 1;
    }
    EXPECT_EQ(helper.getNumber(), 7) << name;
    const std::shared_ptr<MultiplexDatagramPacket> joined = helper.assemble();
    ASSERT_TRUE(joined) << name;
    EXPECT_EQ(datagramOf(*joined), kJoined) << name;
    auto* video = dynamic_cast<VideoDatagramPacketV1NoFragment*>(joined.get());
    ASSERT_NE(video, nullptr) << name;
    EXPECT_EQ(video->getNumber(), 7u);
    EXPECT_EQ(video->getPort(), kPort);
    EXPECT_TRUE(video->isKeyFrame());
    EXPECT_TRUE(helper.isEmpty()) << name;
    EXPECT_FALSE(helper.assemble()) << name;
  }
}

TEST_F(FragmentedPacketHelperTest, RepeatedAndReplacedFragments) {
  struct Step {
    uint8_t index;
    bool altered;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Bytes joined;
  };
  Bytes alteredFirst = kJoined;
  alteredFirst[5] ^= 0xFF;
  Bytes alteredSecond = kJoined;
  alteredSecond[8] ^= 0xFF;
  const Case cases[] = {
      {"the same fragment twice is ignored", {{0, false}, {0, false}, {1, false}, {2, false}}, kJoined},
      {"another fragment at a held index starts again with it",
       {{0, false}, {0, true}, {1, false}, {2, false}},
       alteredFirst},
      {"what was held before the newcomer is given up",
       {{0, false}, {1, false}, {1, true}, {2, false}, {0, false}},
       alteredSecond},
  };
  for (const Case& c : cases) {
    LogCapture log;
    for (const Step& step : c.steps) {
      EXPECT_TRUE(helper.isIncomplete()) << c.name;
      helper.addPacket(fragment(step.index, step.index == 2, step.altered));
    }
    const std::shared_ptr<MultiplexDatagramPacket> joined = helper.assemble();
    ASSERT_TRUE(joined) << c.name;
    EXPECT_EQ(datagramOf(*joined), c.joined) << c.name;
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

// The bytes after a held fragment in its chunk are what an earlier datagram left there: a longer fragment whose
// extra bytes happen to match them is another fragment, not a repeat to ignore.
TEST_F(FragmentedPacketHelperTest, ALongerFragmentMatchingWhatFollowsTheHeldOneInItsChunkReplacesIt) {
  const DatagramFragment shorter = fragment(0);
  Bytes longer(shorter.data, shorter.data + shorter.length);
  longer.push_back(shorter.data[shorter.length]);
  helper.addPacket(shorter);
  helper.addPacket(received(longer));
  helper.addPacket(fragment(1));
  helper.addPacket(fragment(2));

  const std::shared_ptr<MultiplexDatagramPacket> joined = helper.assemble();
  ASSERT_TRUE(joined);
  Bytes expected = kJoined;
  expected.insert(expected.begin() + 6, longer.back());
  EXPECT_EQ(datagramOf(*joined), expected);
}

TEST_F(FragmentedPacketHelperTest, FragmentsPastTheLastGiveThePacketUp) {
  struct Step {
    uint8_t index;
    bool last;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"a fragment above the known last one",
       {{2, true}, {0, false}, {3, false}, {1, false}},
       {firstDropLine(FragmentedPacketHelper::kDropAfterLast, "packet 7")}},
      {"a second last fragment",
       {{2, true}, {1, true}, {0, false}},
       {firstDropLine(FragmentedPacketHelper::kDropSecondLast, "packet 7")}},
      // Held before the last was known: no log, but the packet never completes.
      {"a fragment above the last one held before it", {{0, false}, {3, false}, {2, true}, {1, false}}, {}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    for (const Step& step : c.steps) helper.addPacket(fragment(step.index, step.last));
    EXPECT_TRUE(helper.isIncomplete()) << c.name;
    EXPECT_FALSE(helper.assemble()) << c.name;
    EXPECT_EQ(log.lines(), c.log) << c.name;
    helper.clear();
  }
}

TEST_F(FragmentedPacketHelperTest, AnotherPacketGivesTheUnfinishedOneUpSilently) {
  LogCapture log;
  helper.addPacket(fragment(0));
  helper.addPacket(fragment(1));
  helper.addPacket(received(videoFragment(8, 0, false, {0xE1})));
  EXPECT_TRUE(helper.holdsPacket(8));
  EXPECT_FALSE(helper.holdsPacket(7));
  EXPECT_EQ(helper.getNumber(), 8);
  helper.addPacket(fragment(2));
  helper.addPacket(fragment(0));
  helper.addPacket(fragment(1));
  // Packet 7 began again: everything it had before packet 8 came is gone, so only a whole new set completes it.
  ASSERT_TRUE(helper.assemble());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FragmentedPacketHelperTest, ClearKeepsTheNumber) {
  EXPECT_EQ(helper.getNumber(), -1);
  helper.addPacket(fragment(0));
  helper.clear();
  EXPECT_TRUE(helper.isEmpty());
  EXPECT_EQ(helper.getNumber(), 7);
  EXPECT_FALSE(helper.holdsPacket(7));
}

// Fragments whose headers differ in length (a talking bitmap of another size) are each read by their own header.
TEST_F(FragmentedPacketHelperTest, FragmentsWithHeadersOfAnotherLengthKeepTheirPayloads) {
  // E = 1, then E = 0 in the last fragment.
  const Bytes first{0x1E, 0x34, 0x12, 0x30, 0x80, 0x00, 0xA1, 0xA2};
  const Bytes last{0x1A, 0x34, 0x12, 0x01, 0x01, 0xB1};
  const Bytes alike{0x1A, 0x34, 0x12, 0x30, 0x80, 0x01, 0xB1};
  // The packet before, cut alike, lets the helper fill the next one as it comes.
  for (const Bytes& datagram : {first, alike}) helper.addPacket(received(datagram));
  ASSERT_TRUE(helper.assemble());
  helper.addPacket(received(first));
  helper.addPacket(received(last));
  const std::shared_ptr<MultiplexDatagramPacket> joined = helper.assemble();
  ASSERT_TRUE(joined);
  EXPECT_EQ(datagramOf(*joined), (Bytes{0x12, 0x34, 0x12, 0x30, 0x80, 0xA1, 0xA2, 0xB1}));
}

TEST_F(FragmentedPacketHelperTest, JoinedAudioKeepsTheTalkingBitmap) {
  // E = 1: participants 0 and 5 talk; the fragment header is 6 bytes, the whole one 5.
  const Bytes first{0x1E, 0x34, 0x12, 0x30, 0x80, 0x00, 0xA1, 0xA2};
  const Bytes last{0x1A, 0x34, 0x12, 0x30, 0x80, 0x01, 0xB1};
  helper.addPacket(received(last));
  helper.addPacket(received(first));
  const std::shared_ptr<MultiplexDatagramPacket> joined = helper.assemble();
  ASSERT_TRUE(joined);
  EXPECT_EQ(datagramOf(*joined), (Bytes{0x12, 0x34, 0x12, 0x30, 0x80, 0xA1, 0xA2, 0xB1}));
  auto* audio = dynamic_cast<AudioDatagramPacketV1NoFragment*>(joined.get());
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->getNumber(), 0x1234u);
  EXPECT_TRUE(audio->isTalking(0));
  EXPECT_TRUE(audio->isTalking(5));
  EXPECT_FALSE(audio->isTalking(1));
}

namespace {

// Packets cut as a sender cuts them, by the payload size of each fragment, for a helper to join one after another.
class FragmentLayoutTest : public testing::Test {
 protected:
  // Every fragment of size bytes but the last, of last bytes.
  static std::vector<size_t> even(size_t count, size_t size, size_t last) {
    std::vector<size_t> sizes(count, size);
    sizes.back() = last;
    return sizes;
  }

  static Bytes payload(uint16_t number, uint8_t index, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(number * 31 + index * 7 + i);
    return bytes;
  }

  // Fragment index of the packet, last unless told otherwise when it is the packet's last.
  DatagramFragment fragment(uint16_t number, const std::vector<size_t>& sizes, uint8_t index, int last = -1) {
    const bool isLast = last < 0 ? index + 1u == sizes.size() : last != 0;
    const size_t size = index < sizes.size() ? sizes[index] : sizes.front();
    const DatagramFragment received =
        manager.fragmentInReceiveRing(videoFragment(number, index, isLast, payload(number, index, size), 1));
    lastChunk = received.data;
    return received;
  }

  // The packet the fragments make: their header without the index, then their payloads in index order.
  static Bytes whole(uint16_t number, const std::vector<size_t>& sizes) {
    Bytes bytes = videoWhole(number, {}, 1);
    for (uint8_t index = 0; index < sizes.size(); ++index) {
      const Bytes part = payload(number, index, sizes[index]);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
  }

  RecordingPacketManager manager;
  // Where the fragment received last lies.
  const uint8_t* lastChunk = nullptr;
};

}  // namespace

// A helper that has joined one packet takes room for the next one as soon as it knows its fragments' size, and
// copies each fragment there as it comes; every case must hand out the same bytes as a join at the end would.
// Where the packet lies tells when it was made: before the fragment received last, or with it or after.
TEST_F(FragmentLayoutTest, TheJoinedPacketDoesNotDependOnWhenItsFragmentsWereCopied) {
  struct Arrival {
    uint16_t number;
    uint8_t index;
    // -1: the packet's own last fragment is last.
    int last = -1;
  };
  struct Case {
    const char* name;
    // Payload sizes of packet 20's fragments; packet 21 is joined before them, cut as four of 300 and 120.
    std::vector<size_t> sizes;
    std::vector<Arrival> arrivals;
    bool joined;
    bool madeBeforeLastArrival;
    std::vector<std::string> log;
    // Payload sizes of packet 19, joined before packet 21 when given.
    std::vector<size_t> twoBefore = {};
  };
  const std::vector<size_t> fiveEven = even(5, 300, 120);
  const auto inOrder = [](uint8_t count) {
    std::vector<Arrival> arrivals;
    for (uint8_t index = 0; index < count; ++index) arrivals.push_back({20, index});
    return arrivals;
  };
  const Case cases[] = {
      {"in order", fiveEven, {{20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}}, true, true, {}},
      {"the last fragment first", fiveEven, {{20, 4}, {20, 2}, {20, 0}, {20, 3}, {20, 1}}, true, true, {}},
      {"repeats are ignored",
       fiveEven,
       {{20, 0}, {20, 0}, {20, 1}, {20, 2}, {20, 1}, {20, 3}, {20, 4}, {20, 4}},
       true,
       true,
       {}},
      {"a last fragment as long as the others",
       even(5, 300, 300),
       {{20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}},
       true,
       true,
       {}},
      {"a fragment of another size in the middle",
       {300, 300, 200, 300, 120},
       {{20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}},
       true,
       false,
       {}},
      {"a fragment of another size first",
       {300, 301, 300, 300, 120},
       {{20, 1}, {20, 0}, {20, 2}, {20, 3}, {20, 4}},
       true,
       false,
       {}},
      // Room for the guessed number of fragments holds it; room for the known number does not.
      {"a last fragment longer than the others",
       {300, 300, 300, 300, 301},
       {{20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}},
       true,
       true,
       {}},
      {"a last fragment longer than the others, first",
       {300, 300, 300, 300, 301},
       {{20, 4}, {20, 0}, {20, 1}, {20, 2}, {20, 3}},
       true,
       false,
       {}},
      // Room is made again, once, for the known number of fragments or twice the guess, and what was copied moves.
      {"more fragments than the guess, the last beyond it",
       even(8, 300, 120),
       {{20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}, {20, 5}, {20, 6}, {20, 7}},
       true,
       false,
       {}},
      {"more fragments than the guess",
       even(10, 300, 120),
       {{20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}, {20, 5}, {20, 6}, {20, 7}, {20, 8}, {20, 9}},
       true,
       true,
       {}},
      {"more fragments than the guess, some missing when room is made again",
       even(10, 300, 120),
       {{20, 0}, {20, 2}, {20, 4}, {20, 6}, {20, 7}, {20, 1}, {20, 3}, {20, 5}, {20, 9}, {20, 8}},
       true,
       true,
       {}},
      {"more fragments than twice the guess",
       even(16, 300, 120),
       {{20, 0},
        {20, 1},
        {20, 2},
        {20, 3},
        {20, 4},
        {20, 5},
        {20, 6},
        {20, 7},
        {20, 8},
        {20, 9},
        {20, 10},
        {20, 11},
        {20, 12},
        {20, 13},
        {20, 14},
        {20, 15}},
       true,
       false,
       {}},
      {"more fragments than the guess, the last first",
       even(8, 300, 120),
       {{20, 7}, {20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}, {20, 5}, {20, 6}},
       true,
       true,
       {}},
      {"more fragments than twice the guess, the last first",
       even(15, 300, 120),
       {{20, 14},
        {20, 0},
        {20, 1},
        {20, 2},
        {20, 3},
        {20, 4},
        {20, 5},
        {20, 6},
        {20, 7},
        {20, 8},
        {20, 9},
        {20, 10},
        {20, 11},
        {20, 12},
        {20, 13}},
       true,
       false,
       {}},
      {"fewer fragments than the guess", even(2, 300, 10), {{20, 0}, {20, 1}}, true, true, {}},
      // Room is taken with the first fragment that is not the last, for both.
      {"the last fragment, then the other", even(2, 300, 300), {{20, 1}, {20, 0}}, true, false, {}},
      {"a fragment that is its packet's only one", {77}, {{20, 0}}, true, false, {}},
      {"the count changes: a second last fragment",
       fiveEven,
       {{20, 0}, {20, 1}, {20, 4}, {20, 2, 1}, {20, 3}},
       false,
       false,
       {firstDropLine(FragmentedPacketHelper::kDropSecondLast, "packet 20")}},
      {"the count changes: a fragment past the last",
       fiveEven,
       {{20, 0}, {20, 4}, {20, 1}, {20, 5, 0}, {20, 2}, {20, 3}},
       false,
       false,
       {firstDropLine(FragmentedPacketHelper::kDropAfterLast, "packet 20")}},
      // No timer: the unfinished packet waits until another one takes the helper, and is given up then.
      {"a missing fragment", fiveEven, {{20, 0}, {20, 1}, {20, 2}, {20, 4}}, false, false, {}},
      // Long and short packets alternate: room for a quarter more than the longer one two before, so that none
      // is made again, but no more than twice the guess from the one before.
      {"more fragments than the guess, as many as the packet two before",
       even(8, 300, 120),
       inOrder(8),
       true,
       true,
       {},
       even(8, 300, 120)},
      {"more fragments than twice the guess, fewer than the packet two before",
       even(16, 300, 120),
       inOrder(16),
       true,
       false,
       {},
       even(40, 300, 120)},
  };
  const std::vector<size_t> previous = even(5, 300, 120);
  for (const Case& c : cases) {
    FragmentedPacketHelper fresh;
    fresh.setManager(manager);
    if (!c.twoBefore.empty()) {
      for (uint8_t index = 0; index < c.twoBefore.size(); ++index) fresh.addPacket(fragment(19, c.twoBefore, index));
      ASSERT_TRUE(fresh.assemble()) << c.name;
    }
    for (uint8_t index = 0; index < previous.size(); ++index) fresh.addPacket(fragment(21, previous, index));
    ASSERT_TRUE(fresh.assemble()) << c.name;

    LogCapture log;
    for (const Arrival& arrival : c.arrivals)
      fresh.addPacket(fragment(arrival.number, c.sizes, arrival.index, arrival.last));
    const uint8_t* lastFragment = lastChunk;
    const std::shared_ptr<MultiplexDatagramPacket> joined = fresh.assemble();
    EXPECT_EQ(log.lines(), c.log) << c.name;
    ASSERT_EQ(joined != nullptr, c.joined) << c.name;
    if (joined) {
      EXPECT_EQ(datagramOf(*joined), whole(20, c.sizes)) << c.name;
      EXPECT_EQ(joined->getData() < lastFragment, c.madeBeforeLastArrival) << c.name;
    }

    // Whatever became of it, the helper joins the next packets, and fills the second as it comes at the latest.
    for (uint16_t number : {22, 23}) {
      for (uint8_t index = 0; index < previous.size(); ++index) fresh.addPacket(fragment(number, previous, index));
      const uint8_t* last = lastChunk;
      const std::shared_ptr<MultiplexDatagramPacket> next = fresh.assemble();
      ASSERT_TRUE(next) << c.name;
      EXPECT_EQ(datagramOf(*next), whole(number, previous)) << c.name;
      if (number == 23) {
        EXPECT_LT(next->getData(), last) << c.name;
      }
    }
  }
}

// Other traffic takes the ring once round while a packet is filled as its fragments come: nothing more is written
// into its room, which the ring has handed out again, and the packet is given up as any whose fragments are gone.
TEST_F(FragmentLayoutTest, APacketFilledAsItComesIsGivenUpWhenTheRingComesRoundOverIt) {
  FragmentedPacketHelper helper;
  helper.setManager(manager);
  const std::vector<size_t> sizes = even(5, 300, 120);
  for (uint8_t index = 0; index < sizes.size(); ++index) helper.addPacket(fragment(21, sizes, index));
  ASSERT_TRUE(helper.assemble());

  LogCapture log;
  helper.addPacket(fragment(20, sizes, 0));
  CircularBuffer& ring = manager.getReceiveRing();
  for (size_t taken = 0; taken < ring.getSize(); taken += ring.getChunkSize()) ring.next();
  for (uint8_t index = 1; index < sizes.size(); ++index) helper.addPacket(fragment(20, sizes, index));
  EXPECT_FALSE(helper.assemble());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Dropping the fragments of packet 20: the receive ring has handed out their bytes again"});
}
