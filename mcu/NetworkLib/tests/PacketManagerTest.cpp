/*
 * Checks both directions of PacketManager through RecordingPacketManager, which keeps outgoing
 * datagrams in `sent` and handled packets in `control`, `video` and `audio`. Send tests build a
 * packet in the send ring, pass it to `send` and read back the datagrams; receive tests `feed` raw
 * bytes and look at the class, fields and bytes that were handled. Round-trip tests feed one
 * manager's `sent` into a second one. A LogCapture has to exist before the call whose lines are
 * compared.
 */
#include "PacketManager.h"

#include "FakeClock.h"
#include "LogCapture.h"
#include "RecordingPacketManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <typeindex>

using testing_support::LogCapture;
using testing_support::ScopedFakeClock;

namespace {

ZenPeerAddress peerAt(uint16_t port) {
  ZenPeerAddress peer;
  peer.setIPv4(0x7F000001);
  peer.setPort(port);
  return peer;
}

// Byte i is (7i + seed) mod 251, so `pattern(3, 5)` is 5, 12, 19. Since 7 and the prime 251 share
// no factor, the sequence repeats after 251 bytes and not sooner. Slices of 1001 or 1194 bytes are
// no multiple of that, so fragments joined in the wrong order do not compare equal to the payload.
Bytes pattern(size_t length, uint8_t seed = 0) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

// A version-1 video packet as the send path builds it: port 3, key frame, number 9.
std::shared_ptr<VideoDatagramPacket> videoPacket(PacketManager& manager, const Bytes& payload, uint16_t number = 9) {
  // The 10 bytes beyond the payload leave room for the 4-byte header of a whole packet, with 6 to
  // spare. This capacity, not the final length, is what the packet takes from the send ring, which
  // matters to tests with a small ring.
  std::shared_ptr<VideoDatagramPacket> packet =
      manager.createVideoPacket(1, static_cast<uint32_t>(payload.size() + 10));
  packet->setPort(3);
  packet->setFlags(0x01);
  packet->setNumber(number);
  std::copy(payload.begin(), payload.end(), packet->getPayload());
  packet->setLength(packet->headerLength() + static_cast<uint32_t>(payload.size()));
  return packet;
}

}  // namespace

TEST(PacketManager, CreatesWholePacketsOfEachVersionOverTheSendRing) {
  RecordingPacketManager manager;
  struct Case {
    uint8_t version;
    std::shared_ptr<MultiplexDatagramPacket> (*create)(PacketManager&, uint8_t);
    uint8_t firstByte;
    std::type_index type;
  };
  auto control = [](PacketManager& m, uint8_t v) -> std::shared_ptr<MultiplexDatagramPacket> {
    return m.createCtrlPacket(v, 16);
  };
  auto video = [](PacketManager& m, uint8_t v) -> std::shared_ptr<MultiplexDatagramPacket> {
    return m.createVideoPacket(v, 16);
  };
  auto audio = [](PacketManager& m, uint8_t v) -> std::shared_ptr<MultiplexDatagramPacket> {
    return m.createAudioPacket(v, 16);
  };
  // The high four bits of the first byte hold the version and the low two the type: 0 control, 1
  // video, 2 audio. Version 1 video thus starts with 0x11.
  const Case cases[] = {
      {0, control, 0x00, typeid(CtrlDatagramPacket)},  {1, control, 0x10, typeid(CtrlDatagramPacket)},
      {0, video, 0x01, typeid(VideoDatagramPacketV0)}, {1, video, 0x11, typeid(VideoDatagramPacketV1NoFragment)},
      {0, audio, 0x02, typeid(AudioDatagramPacketV0)}, {1, audio, 0x12, typeid(AudioDatagramPacketV1NoFragment)},
  };
  const uint8_t* previous = nullptr;
  for (const Case& c : cases) {
    const std::shared_ptr<MultiplexDatagramPacket> packet = c.create(manager, c.version);
    EXPECT_EQ(packet->getData()[0], c.firstByte);
    const MultiplexDatagramPacket& made = *packet;
    EXPECT_EQ(std::type_index(typeid(made)), c.type);
    EXPECT_EQ(packet->getCapacity(), 16u);
    EXPECT_EQ(packet->getLength(), 0u);
    EXPECT_TRUE(packet->isLive());
    // Consecutive slices of one ring.
    if (previous != nullptr) {
      EXPECT_EQ(packet->getData(), previous + 16);
    }
    previous = packet->getData();
  }
  EXPECT_THROW(manager.createVideoPacket(2, 16), DatagramException);
  EXPECT_THROW(manager.createCtrlPacket(2, 16), DatagramException);
}

TEST(PacketManager, SendRingWrapAndOverflow) {
  // The fourth argument is the send ring's size. 4000 bytes hold two slices of 1500 with 1000 left
  // over, so the third request does not fit behind them and starts again at the front.
  RecordingPacketManager manager(true, true, RecordingPacketManager::kRingSize, 4000);
  try {
    manager.createVideoPacket(1, 4001);
    FAIL() << "no overflow";
  } catch (const std::overflow_error& error) {
    EXPECT_STREQ(error.what(), "Circular buffer overflow");
  }
  const auto first = manager.createVideoPacket(1, 1500);
  const uint8_t* firstBytes = first->getData();
  const auto second = manager.createVideoPacket(1, 1500);
  const auto third = manager.createVideoPacket(1, 1500);
  EXPECT_EQ(third->getData(), firstBytes);
  // The third packet covers bytes 0 to 1499, which belonged to the first; the second lies at 1500
  // to 2999 and is untouched. `isLive` reports the loss although the first packet object still
  // exists.
  EXPECT_FALSE(first->isLive());
  EXPECT_TRUE(second->isLive());
  EXPECT_TRUE(third->isLive());
}

TEST(PacketManager, FragmentBufferThatComesRoundOverItsPacketOverflows) {
  // The packet takes 2500 of the 3000 bytes. Its 2490 payload bytes need fragments of up to 5 +
  // 831 bytes, which the remaining 500 cannot hold, so the ring would come round over the very
  // packet being cut.
  RecordingPacketManager manager(true, true, RecordingPacketManager::kRingSize, 3000);
  const auto packet = videoPacket(manager, pattern(2490));
  EXPECT_THROW(manager.send(packet, peerAt(1)), std::overflow_error);
  EXPECT_TRUE(manager.sent.empty());
}

// A fragment has room for 1200 - 5 - 1 = 1194 payload bytes. The expected values follow count =
// payload / 1194 + 1 and slice = payload / count + 1, in whole numbers: 3000 gives 3 fragments and
// slices of 1001, with 998 left for the last. An exact multiple takes the next higher count, so
// 2388 = 2 * 1194 gives 3.
TEST(PacketManager, FragmentationSizes) {
  struct Case {
    uint32_t payloadLength;
    size_t datagrams;
    uint32_t sliceLength;
    uint32_t lastLength;
  };
  // With the maximum packet size of 1200: the header is 4 bytes whole, 5 in a fragment.
  const Case cases[] = {
      {1196, 1, 0, 1196},  {1197, 2, 599, 598},       {3000, 3, 1001, 998},
      {2388, 3, 797, 794}, {305663, 256, 1194, 1193}, {305664, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RecordingPacketManager manager(true, true, RecordingPacketManager::kRingSize, 1 << 20);
    LogCapture log;
    const Bytes payload = pattern(c.payloadLength, static_cast<uint8_t>(c.payloadLength));
    manager.send(videoPacket(manager, payload), peerAt(5000));
    ASSERT_EQ(manager.sent.size(), c.datagrams) << c.payloadLength;

    if (c.datagrams == 0) {
      // The fragment index is one byte, so 256 fragments (0 to 255) are the limit. 305663 payload
      // bytes just fit; one more is 256 * 1194, which makes the count 257, and then nothing is
      // sent and one line is logged.
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{"Too many fragments to send (256) for packet 9, decrease video quality"});
      continue;
    }
    EXPECT_TRUE(log.lines().empty());
    if (c.datagrams == 1) {
      EXPECT_EQ(manager.sent[0].bytes.size(), 1200u);
      EXPECT_EQ(manager.sent[0].bytes[0], 0x11);
      continue;
    }
    Bytes joined;
    for (size_t i = 0; i < c.datagrams; ++i) {
      const Bytes& datagram = manager.sent[i].bytes;
      const bool last = i + 1 == c.datagrams;
      ASSERT_EQ(datagram.size(), 5 + (last ? c.lastLength : c.sliceLength)) << c.payloadLength << " #" << i;
      EXPECT_LE(datagram.size(), 1199u);
      // On top of version 1 and type 1, bit 0x08 marks the fragment layout and bit 0x04 says that
      // more fragments follow, so the last one is 0x19 and those before it are 0x1D.
      EXPECT_EQ(datagram[0], last ? 0x19 : 0x1D) << c.payloadLength << " #" << i;
      // The port sits above two flag bits: 3 << 2 | 1 is 13. The packet number follows with its
      // low byte first, then the fragment index.
      EXPECT_EQ(datagram[1], 3 << 2 | 0x01);
      EXPECT_EQ(datagram[2], 9);
      EXPECT_EQ(datagram[3], 0);
      EXPECT_EQ(datagram[4], i) << c.payloadLength;
      EXPECT_TRUE(manager.sent[i].peer == peerAt(5000));
      joined.insert(joined.end(), datagram.begin() + 5, datagram.end());
    }
    EXPECT_EQ(joined, payload) << c.payloadLength;
  }
}

TEST(PacketManager, AudioFragmentsCarryTheTalkingBitmap) {
  RecordingPacketManager sender;
  const Bytes payload = pattern(3000);
  std::shared_ptr<AudioDatagramPacket> packet = sender.createAudioPacket(1, 3000 + 15);
  // The bitmap is part of the header, so it has to be sized before `getPayload` is asked where the
  // payload starts. Talker 5 needs one extra byte: E = 1, and the whole header is 5 bytes.
  packet->initBitmap(5);
  packet->setTalking(0, true);
  packet->setTalking(5, true);
  packet->setNumber(0x1234);
  std::copy(payload.begin(), payload.end(), packet->getPayload());
  packet->setLength(packet->headerLength() + 3000);
  sender.send(packet, peerAt(1));

  // Header 4 + E whole, 5 + E as a fragment, E = 1: 1193 bytes of room, three slices of 1001.
  ASSERT_EQ(sender.sent.size(), 3u);
  const std::vector<size_t> lengths{1001 + 6, 1001 + 6, 998 + 6};
  RecordingPacketManager receiver;
  for (size_t i = 0; i < 3; ++i) {
    const Bytes& datagram = sender.sent[i].bytes;
    EXPECT_EQ(datagram.size(), lengths[i]);
    // The byte 0x30 holds E = 1 in its top three bits and talkers 0 to 4 in the other five, talker
    // 0 highest: 0x20 + 0x10. Talker 5 is then the top bit of the extra byte, 0x80. All three
    // fragments carry the full bitmap.
    EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + 6),
              (Bytes{static_cast<uint8_t>(i < 2 ? 0x1E : 0x1A), 0x34, 0x12, 0x30, 0x80, static_cast<uint8_t>(i)}));
    receiver.feed(datagram);
  }
  ASSERT_EQ(receiver.audio.size(), 1u);
  const AudioDatagramPacket& joined = *receiver.audio[0];
  // Joining restores the whole-packet layout: the bits 0x08 and 0x04 are gone, and the index byte
  // is no longer part of the header.
  EXPECT_EQ(joined.getData()[0], 0x12);
  EXPECT_EQ(joined.getNumber(), 0x1234u);
  EXPECT_TRUE(joined.isTalking(0));
  EXPECT_TRUE(joined.isTalking(5));
  EXPECT_EQ(payloadOf(joined), payload);
}

TEST(PacketManager, PacketsThatCannotBeFragmentedGoOutWhole) {
  RecordingPacketManager manager;

  // A control datagram of 1500 bytes.
  std::shared_ptr<CtrlDatagramPacket> control = manager.createCtrlPacket(1, 1600);
  control->rewind();
  const Bytes body = pattern(1499);
  control->writeBytes(body.data(), body.size());
  ASSERT_EQ(control->getLength(), 1500u);
  manager.send(control, peerAt(1));

  // A version-0 video packet of 2007 bytes.
  std::shared_ptr<VideoDatagramPacket> v0 = manager.createVideoPacket(0, 2007);
  v0->setLength(2007);
  manager.send(v0, peerAt(2));

  ASSERT_EQ(manager.sent.size(), 2u);
  EXPECT_EQ(manager.sent[0].bytes.size(), 1500u);
  EXPECT_EQ(manager.sent[0].bytes[0], 0x10);
  EXPECT_TRUE(manager.sent[0].peer == peerAt(1));
  EXPECT_EQ(manager.sent[1].bytes.size(), 2007u);
  EXPECT_EQ(manager.sent[1].bytes[0], 0x01);
  EXPECT_TRUE(manager.sent[1].peer == peerAt(2));
}

TEST(PacketManager, MaximumPacketSizeTooSmallToFragmentIsRefused) {
  RecordingPacketManager manager;
  EXPECT_EQ(manager.getMaxPacketSize(), 1200);
  LogCapture log;
  // A video fragment needs 5 header bytes, 256 payload bytes and the byte the fragments stay below the size by.
  manager.setMaxPacketSize(261);
  manager.send(videoPacket(manager, pattern(1000)), peerAt(1));
  EXPECT_TRUE(manager.sent.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Maximum packet size 261 too small to fragment packet 9"});

  // 261 - 5 - 1 leaves 255 payload bytes, one too few; 262 leaves the required 256. The payload of
  // 1000 is then cut into 1000 / 256 + 1 = 4 slices of at most 251 bytes.
  manager.setMaxPacketSize(262);
  EXPECT_EQ(manager.getMaxPacketSize(), 262);
  manager.send(videoPacket(manager, pattern(1000)), peerAt(1));
  ASSERT_EQ(manager.sent.size(), 4u);
  for (const auto& sent : manager.sent) EXPECT_LE(sent.bytes.size(), 261u);
}

TEST(PacketManager, ReceiveDispatchesOnTheFirstByte) {
  struct Case {
    uint8_t firstByte;
    std::type_index type;
  };
  const Case cases[] = {
      {0x00, typeid(CtrlDatagramPacket)},
      // Bit 3 means nothing to control datagrams, nor in version 0.
      {0x08, typeid(CtrlDatagramPacket)},
      {0x10, typeid(CtrlDatagramPacket)},
      {0x18, typeid(CtrlDatagramPacket)},
      {0x01, typeid(VideoDatagramPacketV0)},
      {0x09, typeid(VideoDatagramPacketV0)},
      {0x11, typeid(VideoDatagramPacketV1NoFragment)},
      {0x1D, typeid(VideoDatagramPacketV1Fragment)},
      // The last fragment; and the more-fragments bit without the fragment layout, which is a whole packet.
      {0x19, typeid(VideoDatagramPacketV1Fragment)},
      {0x15, typeid(VideoDatagramPacketV1NoFragment)},
      {0x02, typeid(AudioDatagramPacketV0)},
      {0x0E, typeid(AudioDatagramPacketV0)},
      {0x12, typeid(AudioDatagramPacketV1NoFragment)},
      {0x1A, typeid(AudioDatagramPacketV1Fragment)},
  };
  for (const Case& c : cases) {
    // Reordering off: every packet reaches its handler as received.
    RecordingPacketManager manager(false, false);
    Bytes datagram(12, 0);
    datagram[0] = c.firstByte;
    manager.feed(datagram, peerAt(4242));
    const size_t handled = manager.control.size() + manager.video.size() + manager.audio.size();
    ASSERT_EQ(handled, 1u) << std::hex << int{c.firstByte};
    const MultiplexDatagramPacket* packet = nullptr;
    // Exactly one of the three lists has an entry, so one of these lines sets the pointer.
    // `control` entries hold the sender beside the packet; the other two lists hold the packet
    // itself.
    if (!manager.control.empty()) packet = manager.control[0].packet.get();
    if (!manager.video.empty()) packet = manager.video[0].get();
    if (!manager.audio.empty()) packet = manager.audio[0].get();
    EXPECT_EQ(std::type_index(typeid(*packet)), c.type) << std::hex << int{c.firstByte};
    // The packet shares the receive chunk.
    EXPECT_TRUE(manager.getReceiveRing().contains(packet->getData()));
    EXPECT_EQ(datagramOf(*packet), datagram);
    if (!manager.control.empty()) {
      EXPECT_TRUE(manager.control[0].sender == peerAt(4242));
    }
    // It knows its slice: once the ring has handed the chunk out again, it is no longer live.
    CircularBuffer& ring = manager.getReceiveRing();
    EXPECT_TRUE(packet->isLive());
    for (size_t taken = 0; taken < ring.getSize(); taken += ring.getChunkSize()) ring.next();
    EXPECT_FALSE(packet->isLive()) << std::hex << int{c.firstByte};
  }
}

TEST(PacketManager, InvalidFirstBytesAreRejected) {
  struct Case {
    uint8_t firstByte;
    const char* fields;
  };
  const Case cases[] = {
      {0x20, "version: 2, packet type: 0"},
      {0x03, "version: 0, packet type: 3"},
      {0x1B, "version: 1, packet type: 3"},
      {0xF2, "version: 15, packet type: 2"},
  };
  for (const Case& c : cases) {
    RecordingPacketManager manager;
    LogCapture log;
    manager.feed({c.firstByte, 0, 0, 0, 0, 0, 0, 0}, peerAt(4242));
    EXPECT_EQ(log.lines(), std::vector<std::string>{firstDropLine(PacketManager::kDropInvalidFirstByte,
                                                                  std::string("127.0.0.1:4242, ") + c.fields)});
    EXPECT_EQ(manager.receiveDropCount(PacketManager::kDropInvalidFirstByte), 1u);
    EXPECT_TRUE(manager.control.empty() && manager.video.empty() && manager.audio.empty());
  }
}

TEST(PacketManager, AFloodOfInvalidDatagramsIsLoggedAsSummariesThatKeepEveryCount) {
  ScopedFakeClock clock;
  LogCapture log;
  constexpr uint64_t kFlood = 200000;
  {
    // The manager lives in an inner block and the LogCapture outside it, so what the destructor
    // logs for drops not yet reported is still captured.
    RecordingPacketManager manager;
    for (uint64_t index = 0; index < kFlood; ++index) {
      // Versions 2 to 15 of every type, from ever other ports; a minute passes every 10 000 datagrams.
      manager.feed({static_cast<uint8_t>(0x20 + index % 0xE0), 0, 0, 0, 0, 0, 0, 0},
                   peerAt(static_cast<uint16_t>(index)));
      // Holds for index 0 as well: the clock moves 20 times, the last time at 190000, and the 9999
      // drops after that come too late for these reports.
      if (index % 10000 == 0) {
        clock->advance(std::chrono::minutes(1));
        manager.reportReceiveDrops();
      }
    }
    EXPECT_EQ(manager.receiveDropCount(PacketManager::kDropInvalidFirstByte), kFlood);
    EXPECT_TRUE(manager.control.empty() && manager.video.empty() && manager.audio.empty());
  }
  // What the summaries count adds up to the flood once the manager has gone and logged the rest.
  const std::vector<std::string> lines = log.lines();
  EXPECT_LT(lines.size(), 100u);
  uint64_t logged = 0;
  for (const std::string& line : lines) {
    unsigned long long count = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Dropped %llu datagram(s) since the last report: ", &count), 1) << line;
    EXPECT_NE(line.find(PacketManager::kDropInvalidFirstByte), std::string::npos) << line;
    logged += count;
  }
  EXPECT_EQ(logged, kFlood);
}

TEST(PacketManager, DatagramShorterThanItsHeaderThrows) {
  RecordingPacketManager manager(false, false);
  // Three bytes, where the header of a whole video packet takes four. In the audio datagram after
  // it, 0xE0 has 7 in its top three bits, which makes the header 4 + 7 = 11 bytes with just 5
  // there.
  EXPECT_THROW(manager.feed({0x11, 0x00, 0x01}), DatagramException);
  // The bitmap byte announces seven extra bytes that are not there.
  EXPECT_THROW(manager.feed({0x12, 0x01, 0x00, 0xE0, 0x00}), DatagramException);
  EXPECT_TRUE(manager.video.empty());
  EXPECT_TRUE(manager.audio.empty());
  // An empty datagram is nothing at all.
  manager.feed({});
  EXPECT_TRUE(manager.control.empty());
}

// There are contexts for ports 0 to 15, so with video reordering on, 15 is the highest port
// delivered and 16 is dropped. With it off, port 40 passes.
TEST(PacketManager, VideoPortsBeyondTheReorderContexts) {
  struct Case {
    bool reorderVideo;
    uint8_t port;
    bool delivered;
  };
  const Case cases[] = {
      {false, 40, true}, {true, 40, false}, {true, 16, false}, {true, 15, true}, {true, 0, true},
  };
  for (const Case& c : cases) {
    RecordingPacketManager manager(c.reorderVideo, true);
    manager.feed(videoWhole(1, {0xB1}, c.port));
    ASSERT_EQ(manager.video.size(), c.delivered ? 1u : 0u) << int{c.port} << " " << c.reorderVideo;
    if (c.delivered) {
      EXPECT_EQ(manager.video[0]->getPort(), c.port);
    }
  }
}

TEST(PacketManager, EachStreamHasItsOwnContext) {
  RecordingPacketManager manager;
  // Port 0 turns ordering on; 9 is late there, and new on port 1 and on the audio stream.
  manager.feed(videoWhole(10, {0xB1}, 0));
  manager.feed(videoWhole(9, {0xB1}, 0));
  manager.feed(videoWhole(9, {0xB1}, 1));
  manager.feed({0x12, 9, 0, 0x00, 0xB1});
  ASSERT_EQ(manager.video.size(), 2u);
  EXPECT_EQ(manager.video[0]->getPort(), 0);
  EXPECT_EQ(manager.video[1]->getPort(), 1);
  ASSERT_EQ(manager.audio.size(), 1u);
  EXPECT_EQ(manager.audio[0]->getNumber(), 9u);
}

TEST(PacketManager, WithoutAudioReorderingAudioGoesStraightThrough) {
  RecordingPacketManager manager(true, false);
  for (uint8_t number : {5, 3, 3, 4}) manager.feed({0x12, number, 0, 0x00, 0xB1});
  ASSERT_EQ(manager.audio.size(), 4u);
  EXPECT_EQ(manager.audio[1]->getNumber(), 3u);
}

TEST(PacketManager, FramesComeOutWholeAndInOrderFromShuffledFragments) {
  RecordingPacketManager sender;
  RecordingPacketManager receiver;
  // Ordering on at the receiver, last 2.
  for (uint16_t number : {2, 1}) receiver.feed(videoWhole(number, {0xB0}, 3));
  // 1 came one behind 2, which turned ordering on and dropped it. Clearing takes the 2 out of the
  // list, so that index 0 is frame 3 below.
  receiver.video.clear();

  std::map<uint16_t, Bytes> frames;
  std::map<uint16_t, std::vector<Bytes>> fragments;
  for (uint16_t number = 3; number <= 8; ++number) {
    frames[number] = pattern(30000, static_cast<uint8_t>(number));
    sender.sent.clear();
    sender.send(videoPacket(sender, frames[number], number), peerAt(1));
    for (const auto& sent : sender.sent) fragments[number].push_back(sent.bytes);
    EXPECT_EQ(fragments[number].size(), 26u);
  }
  // Frames in pairs, the later one first, their fragments mixed.
  std::mt19937 random(20);
  for (uint16_t first : {3, 5, 7}) {
    std::vector<Bytes> pair = fragments[first + 1];
    pair.insert(pair.end(), fragments[first].begin(), fragments[first].end());
    // The seed is fixed, but the order `std::shuffle` makes of it may differ between standard
    // libraries. The expectations hold for any mixture of the pair, since a later frame that
    // completes first is held until the earlier one is released.
    std::shuffle(pair.begin(), pair.end(), random);
    for (const Bytes& datagram : pair) receiver.feed(datagram);
  }

  ASSERT_EQ(receiver.video.size(), 6u);
  for (uint16_t i = 0; i < 6; ++i) {
    const VideoDatagramPacket& frame = *receiver.video[i];
    EXPECT_EQ(frame.getNumber(), i + 3u);
    EXPECT_EQ(frame.getData()[0], 0x11);
    EXPECT_EQ(frame.getPort(), 3);
    EXPECT_TRUE(frame.isKeyFrame());
    EXPECT_EQ(payloadOf(frame), frames[static_cast<uint16_t>(i + 3)]) << i + 3;
  }
}

// The largest packet the send path cuts (256 fragments), twice: the second one is filled as its fragments come.
TEST(PacketManager, TheLargestPacketComesOutWhole) {
  RecordingPacketManager sender(true, true, RecordingPacketManager::kRingSize, 4 * RecordingPacketManager::kRingSize);
  RecordingPacketManager receiver(true, true, 4 * RecordingPacketManager::kRingSize);
  for (uint16_t number : {1, 2}) {
    const Bytes payload = pattern(305663, static_cast<uint8_t>(number));
    sender.sent.clear();
    sender.send(videoPacket(sender, payload, number), peerAt(1));
    ASSERT_EQ(sender.sent.size(), 256u);
    const uint8_t* lastChunk = nullptr;
    for (const auto& sent : sender.sent) {
      // Copying into the ring and receiving are separate calls here, so that the address of the
      // chunk that took the last fragment is known.
      const MultiplexDatagramPacket datagram = receiver.intoReceiveRing(sent.bytes);
      lastChunk = datagram.getData();
      receiver.receive(datagram, {});
    }
    ASSERT_EQ(receiver.video.size(), number);
    EXPECT_EQ(payloadOf(*receiver.video.back()), payload);
    // Addresses show when the joined packet took its place in the ring: the first lies behind the
    // chunk of its last fragment, the second before it, so its slice was taken while fragments
    // were still coming. The comparison needs a ring that has not wrapped in between.
    EXPECT_EQ(receiver.video.back()->getData() < lastChunk, number == 2);
  }
}

TEST(PacketManager, PacketsMayOutliveTheirManager) {
  // Declared outside the block, so the manager and its rings are destroyed first. The reset then
  // destroys the packet and frees its control block, which must work without the manager; the
  // packet's bytes must not be read at that point.
  std::shared_ptr<VideoDatagramPacket> packet;
  {
    RecordingPacketManager manager;
    packet = manager.createVideoPacket(1, 16);
  }
  // Its bytes are gone with the rings; releasing it is still safe.
  packet.reset();
}
