/*
 * Pins down the bytes of audio datagram headers, whose length depends on a bitmap of talking
 * participants. The sending tests lay a packet over a chunk, size the bitmap with initBitmap, mark
 * talkers and compare raw bytes. That order matters, because the bitmap size decides where the
 * fragment index and the payload begin, and initBitmap clears earlier marks. The receiving tests
 * put literal datagrams into a chunk and check what is read from them, or that a header cut short
 * is refused.
 */
#include "AudioDatagramPacket.h"

#include "ReceiveChunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(AudioDatagramPacket, HeaderLayouts) {
  ReceiveChunk slice;

  AudioDatagramPacketV0 v0(slice.bytes.data(), 64);
  v0.setNumber(0x01020304);
  v0.initBitmap(0);
  v0.setTalking(0, true);
  fillPayload(v0, {0xA1, 0xA2});
  EXPECT_EQ(v0.headerLength(), 6u);
  // The number is little-endian. In the bitmap byte, bits 5 to 7 count the extra bytes, here none,
  // and participant 0 is bit 4, hence 0x10.
  EXPECT_EQ(datagramOf(v0), (Bytes{0x02, 0x04, 0x03, 0x02, 0x01, 0x10, 0xA1, 0xA2}));
  EXPECT_EQ(v0.getNumber(), 0x01020304u);
  EXPECT_FALSE(v0.isFragmentable());
  // Version 0 has no place for an index: the setter is ignored and the getter yields 0.
  v0.setFragmentIndex(9);
  EXPECT_EQ(v0.getFragmentIndex(), 0);

  AudioDatagramPacketV0 v0WithExtraByte(slice.bytes.data(), 64);
  v0WithExtraByte.setNumber(7);
  v0WithExtraByte.initBitmap(12);
  v0WithExtraByte.setTalking(5, true);
  v0WithExtraByte.setTalking(12, true);
  fillPayload(v0WithExtraByte, {0xA1});
  EXPECT_EQ(v0WithExtraByte.headerLength(), 7u);
  // Highest index 12 needs one extra byte, so the count gives 0x20. Participant 5 is bit 7 of the
  // extra byte and participant 12 its bit 0, together 0x81.
  EXPECT_EQ(datagramOf(v0WithExtraByte), (Bytes{0x02, 7, 0, 0, 0, 0x20, 0x81, 0xA1}));

  AudioDatagramPacketV1NoFragment v1(slice.bytes.data(), 64);
  v1.setNumber(0x0304);
  v1.initBitmap(0);
  v1.setTalking(0, true);
  fillPayload(v1, {0xA1});
  EXPECT_EQ(v1.headerLength(), 4u);
  EXPECT_EQ(datagramOf(v1), (Bytes{0x12, 0x04, 0x03, 0x10, 0xA1}));
  EXPECT_TRUE(v1.isFragmentable());
  v1.setFragmentIndex(9);
  EXPECT_EQ(v1.getFragmentIndex(), 0);
  // The ignored setter must not have written over the bitmap or the payload either.
  EXPECT_EQ(datagramOf(v1), (Bytes{0x12, 0x04, 0x03, 0x10, 0xA1}));

  AudioDatagramPacketV1Fragment fragment(slice.bytes.data(), 64);
  fragment.setNumber(0x0304);
  fragment.initBitmap(5);
  fragment.setTalking(5, true);
  fragment.setFragmentIndex(200);
  fillPayload(fragment, {0xA1, 0xA2});
  EXPECT_EQ(fragment.headerLength(), 6u);
  // The index, 200 or 0xC8, follows the whole bitmap: one extra byte moves it from offset 4 to
  // offset 5, and the payload to 6.
  EXPECT_EQ(datagramOf(fragment), (Bytes{0x1E, 0x04, 0x03, 0x20, 0x80, 0xC8, 0xA1, 0xA2}));
  EXPECT_EQ(fragment.getFragmentIndex(), 200);
  EXPECT_EQ(fragment.getPayload(), slice.bytes.data() + 6);
  EXPECT_TRUE(fragment.isFragmentable());

  AudioDatagramPacketV1Fragment fragmentWithoutExtraBytes(slice.bytes.data(), 64);
  fragmentWithoutExtraBytes.initBitmap(0);
  fragmentWithoutExtraBytes.setFragmentIndex(3);
  EXPECT_EQ(fragmentWithoutExtraBytes.headerLength(), 5u);
  EXPECT_EQ(slice.bytes[4], 3);
}

TEST(AudioDatagramPacket, VersionOneNumberKeepsSixteenBits) {
  ReceiveChunk slice;
  AudioDatagramPacketV1NoFragment v1(slice.bytes.data(), 64);
  // 65541 modulo 65536 is 5.
  v1.setNumber(65536 + 5);
  EXPECT_EQ(v1.getNumber(), 5u);
  v1.setNumber(65535);
  EXPECT_EQ(v1.getNumber(), 65535u);
  EXPECT_EQ(slice.bytes[3], 0x00);  // the bitmap byte is untouched
}

TEST(AudioDatagramPacket, ExtraBitmapBytesForTheHighestIndex) {
  // The first byte holds participants 0 to 4 and each extra byte eight more, so the extra count is
  // (highest - 4) / 8 rounded up, and 0 up to index 4. Index 13 gives 9 / 8, so 2. The three-bit
  // count caps it at 7, which index 60 already reaches. UINT32_MAX catches a rounding sum that
  // wraps: highest + 3 would become 2 and yield no extra bytes.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},  {4, 0},  {5, 1},  {12, 1}, {13, 2},  {20, 2},         {21, 3},
      {52, 6}, {53, 7}, {60, 7}, {61, 7}, {255, 7}, {UINT32_MAX, 7},
  };
  for (const auto& [highest, extra] : cases) {
    ReceiveChunk slice;
    AudioDatagramPacketV1NoFragment packet(slice.bytes.data(), 64);
    // Marked before initBitmap on purpose, so that the last check of the loop shows the mark being
    // cleared.
    packet.setTalking(0, true);
    packet.initBitmap(highest);
    EXPECT_EQ(packet.getBitmapSize(), 1 + extra) << highest;
    EXPECT_EQ(packet.headerLength(), 4 + extra) << highest;
    EXPECT_EQ(slice.bytes[3], extra << 5) << highest;
    for (uint32_t i = 1; i <= extra; ++i) EXPECT_EQ(slice.bytes[3 + i], 0x00) << highest;
    // The first byte after the bitmap keeps its old content: initBitmap writes no further than the
    // size it announces.
    EXPECT_EQ(slice.bytes[4 + extra], ReceiveChunk::kStale) << highest;
    EXPECT_FALSE(packet.isTalking(0)) << highest;
  }
}

// Bits run from high to low. Participants 0 to 4 take bits 4 to 0 of the first byte; from 5 on,
// participant i is in byte 1 + (i - 5) / 8 at bit 7 - (i - 5) % 8. For 29 that is byte 4, bit 7.
TEST(AudioDatagramPacket, TalkingBitPositions) {
  struct Case {
    uint32_t index;
    uint32_t byte;  // from the bitmap byte
    uint32_t bit;
  };
  const Case cases[] = {
      {0, 0, 4},  {1, 0, 3},  {3, 0, 1},  {4, 0, 0},  {5, 1, 7},  {6, 1, 6},  {11, 1, 1}, {12, 1, 0},
      {13, 2, 7}, {19, 2, 1}, {20, 2, 0}, {21, 3, 7}, {28, 3, 0}, {29, 4, 7}, {53, 7, 7}, {60, 7, 0},
  };
  for (const Case& c : cases) {
    // The bitmap starts at offset 5 in version 0 and at offset 3 in version 1, and the bit
    // positions must be the same in both.
    for (uint32_t bitmapOffset : {5u, 3u}) {
      ReceiveChunk slice;
      std::unique_ptr<AudioDatagramPacket> packet;
      if (bitmapOffset == 5)
        packet = std::make_unique<AudioDatagramPacketV0>(slice.bytes.data(), 64);
      else
        packet = std::make_unique<AudioDatagramPacketV1NoFragment>(slice.bytes.data(), 64);
      // Index 60 asks for all seven extra bytes, so every index in the table has a bit.
      packet->initBitmap(60);
      packet->setTalking(c.index, true);

      Bytes expected(8, 0x00);
      // The count of seven extra bytes, 0xE0, stays in the top three bits whichever participant is
      // marked.
      expected[0] = 7 << 5;
      expected[c.byte] = static_cast<uint8_t>(expected[c.byte] | 1u << c.bit);
      EXPECT_EQ(Bytes(slice.bytes.begin() + bitmapOffset, slice.bytes.begin() + bitmapOffset + 8), expected)
          << "participant " << c.index << " bitmap at " << bitmapOffset;
      // Reading back every other index would show two participants sharing one bit.
      for (uint32_t other = 0; other < AudioDatagramPacket::kMaxParticipants; ++other)
        EXPECT_EQ(packet->isTalking(other), other == c.index) << c.index << " " << other;
    }
  }
}

TEST(AudioDatagramPacket, ParticipantsOutsideTheBitmapHaveNoBit) {
  struct Case {
    uint32_t highestIndex;
    uint32_t outside;
  };
  // What counts is the room in the bitmap, not the highest index asked for. Highest index 5 brings
  // one extra byte, which reaches to participant 12, so 13 is the first without a bit.
  const Case cases[] = {{0, 5}, {4, 12}, {5, 13}, {12, 13}, {13, 21}, {60, 61}, {60, 255}, {60, UINT32_MAX}};
  for (const Case& c : cases) {
    ReceiveChunk slice;
    AudioDatagramPacketV1NoFragment packet(slice.bytes.data(), 64);
    packet.initBitmap(c.highestIndex);
    // The whole chunk is compared, so a mark that landed beyond the bitmap, in the payload, would
    // show as well.
    const Bytes before = slice.bytes;
    packet.setTalking(c.outside, true);
    EXPECT_EQ(slice.bytes, before) << c.highestIndex << " " << c.outside;
    EXPECT_FALSE(packet.isTalking(c.outside)) << c.highestIndex << " " << c.outside;
  }
}

TEST(AudioDatagramPacket, SetTalkingOnlySetsAndInitBitmapClears) {
  ReceiveChunk slice;
  AudioDatagramPacketV1NoFragment packet(slice.bytes.data(), 64);
  packet.initBitmap(12);
  packet.setTalking(2, true);
  // Passing false does not take a mark back. Only a new initBitmap does, and it does so even when
  // the size stays the same.
  packet.setTalking(2, false);
  EXPECT_TRUE(packet.isTalking(2));
  packet.setTalking(7, true);
  packet.initBitmap(12);
  EXPECT_FALSE(packet.isTalking(2));
  EXPECT_FALSE(packet.isTalking(7));
}

TEST(AudioDatagramPacket, BitmapMustFitTheBuffer) {
  Bytes slice(5, ReceiveChunk::kStale);
  // Three bytes come before the bitmap, which leaves two for it. Index 12 fits exactly, while 13
  // needs a third bitmap byte and so a 6-byte header.
  AudioDatagramPacketV1NoFragment packet(slice.data(), 5);
  packet.initBitmap(12);
  EXPECT_EQ(packet.headerLength(), 5u);
  EXPECT_THROW(packet.initBitmap(13), DatagramException);
  // The refused call leaves the earlier bitmap size in force.
  EXPECT_EQ(packet.getBitmapSize(), 2u);
}

TEST(AudioDatagramPacket, ReceivedBitmapIsRead) {
  ReceiveChunk chunk;
  // Participants 0 to 4 and 5 talk, 6 does not; one extra bitmap byte.
  AudioDatagramPacketV1NoFragment packet(chunk.receive({0x12, 0x09, 0x00, 0x3F, 0x80, 0xA1}));
  EXPECT_EQ(packet.getData(), chunk.bytes.data());
  EXPECT_EQ(packet.getNumber(), 9u);
  EXPECT_EQ(packet.headerLength(), 5u);
  EXPECT_EQ(packet.getPayloadLength(), 1u);
  for (uint32_t i = 0; i <= 5; ++i) EXPECT_TRUE(packet.isTalking(i)) << i;
  // 13 lies past the one extra byte and reads as not talking instead of taking a bit from the
  // payload.
  for (uint32_t i = 6; i <= 13; ++i) EXPECT_FALSE(packet.isTalking(i)) << i;
}

TEST(AudioDatagramPacket, FragmentReadWithoutAPacketMatchesThePacket) {
  // One extra bitmap byte puts the index at offset 5; a more-fragments fragment and a last one.
  for (const Bytes& datagram :
       {Bytes{0x1E, 0x34, 0x12, 0x30, 0x80, 0x05, 0xB1, 0xB2}, Bytes{0x1A, 0x01, 0x00, 0x00, 0x00, 0xC1}}) {
    ReceiveChunk chunk;
    const MultiplexDatagramPacket received = chunk.receive(datagram);
    const AudioDatagramPacketV1Fragment packet(received);
    const DatagramFragment fragment = AudioDatagramPacketV1Fragment::readFragment(received);
    // Neither reader copies: both point into the chunk, so the pointers themselves must be equal.
    EXPECT_EQ(fragment.data, packet.getData());
    EXPECT_EQ(fragment.length, packet.getLength());
    EXPECT_EQ(fragment.headerLength, packet.headerLength());
    EXPECT_EQ(fragment.number, packet.getNumber());
    EXPECT_EQ(fragment.index, packet.getFragmentIndex());
    EXPECT_EQ(fragment.last, !packet.hasMoreFragments());
    EXPECT_EQ(fragment.payloadLength(), packet.getPayloadLength());
  }
}

// A header's length is known only once its bitmap byte is read, so a datagram can fail twice: too
// short for the fixed fields, or for the extra bytes they announce. 0x40 announces two, making a
// version-0 header 8 bytes long; 0xE0 announces seven, making a whole version-1 header 11. A
// fragment needs one byte more for its index, which a bitmap byte must not be mistaken for.
TEST(AudioDatagramPacket, ShortOrTruncatedDatagramsAreRejected) {
  using Make = std::function<void(const MultiplexDatagramPacket&)>;
  const Make v0 = [](const MultiplexDatagramPacket& d) { AudioDatagramPacketV0 p(d); };
  const Make v1 = [](const MultiplexDatagramPacket& d) { AudioDatagramPacketV1NoFragment p(d); };
  const Make fragment = [](const MultiplexDatagramPacket& d) { AudioDatagramPacketV1Fragment p(d); };
  const Make read = [](const MultiplexDatagramPacket& d) { AudioDatagramPacketV1Fragment::readFragment(d); };
  struct Case {
    const char* name;
    Make make;
    Bytes datagram;
    bool accepted;
  };
  const Case cases[] = {
      {"v0 empty", v0, {}, false},
      {"v0 without bitmap byte", v0, {0x02, 1, 0, 0, 0}, false},
      {"v0 header only", v0, {0x02, 1, 0, 0, 0, 0x10}, true},
      {"v0 missing an extra byte", v0, {0x02, 1, 0, 0, 0, 0x40, 0x00}, false},
      {"v0 with both extra bytes", v0, {0x02, 1, 0, 0, 0, 0x40, 0x00, 0x00}, true},
      {"v1 number cut", v1, {0x12, 1}, false},
      {"v1 without bitmap byte", v1, {0x12, 1, 0}, false},
      {"v1 header only", v1, {0x12, 1, 0, 0x00}, true},
      {"v1 announcing seven extra bytes, six there", v1, {0x12, 1, 0, 0xE0, 0, 0, 0, 0, 0, 0}, false},
      {"v1 with seven extra bytes", v1, {0x12, 1, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"fragment without index", fragment, {0x1E, 1, 0, 0x00}, false},
      {"fragment header only", fragment, {0x1E, 1, 0, 0x00, 2}, true},
      {"fragment with extra byte, without index", fragment, {0x1E, 1, 0, 0x20, 0x00}, false},
      {"fragment read, number cut", read, {0x1E, 1}, false},
      {"fragment read, without bitmap byte", read, {0x1E, 1, 0}, false},
      {"fragment read, without index", read, {0x1E, 1, 0, 0x00}, false},
      {"fragment read, header only", read, {0x1E, 1, 0, 0x00, 2}, true},
      {"fragment read, with extra byte, without index", read, {0x1E, 1, 0, 0x20, 0x00}, false},
  };
  for (const Case& c : cases) {
    ReceiveChunk chunk;  // stale bytes after the datagram would otherwise complete any header
    if (c.accepted)
      EXPECT_NO_THROW(c.make(chunk.receive(c.datagram))) << c.name;
    else
      EXPECT_THROW(c.make(chunk.receive(c.datagram)), DatagramException) << c.name;
  }
}
