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
       {"Received a fragment after the last packet 7"}},
      {"a second last fragment",
       {{2, true}, {1, true}, {0, false}},
       {"Already received the last fragment for packet 7"}},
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
