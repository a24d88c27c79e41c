/*
 * Checks the byte layout of the video packet classes by writing fields through setters and
 * comparing the raw bytes, then by reading a hand-written datagram back. Version 0 spends a whole
 * byte each on port and flags and four on the number; version 1 packs port and flags into one byte
 * and keeps two for the number. Packets are laid over a ReceiveChunk full of stale bytes, so a
 * header byte left unwritten shows up in a comparison. The last test finds the shortest datagram
 * each reader accepts.
 */
#include "VideoDatagramPacket.h"

#include "ReceiveChunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(VideoDatagramPacket, HeaderLayouts) {
  ReceiveChunk slice;

  // All three packets in this test lie over the same buffer, so the first byte expected of each
  // one proves that its constructor replaced what the packet before it had left there.
  VideoDatagramPacketV0 v0(slice.bytes.data(), 64);
  v0.setPort(3);
  v0.setFlags(0x05);
  // The number goes out low byte first: 0x01020304 becomes 04 03 02 01.
  v0.setNumber(0x01020304);
  fillPayload(v0, {0xB1, 0xB2});
  EXPECT_EQ(v0.headerLength(), 7u);
  EXPECT_EQ(datagramOf(v0), (Bytes{0x01, 0x03, 0x05, 0x04, 0x03, 0x02, 0x01, 0xB1, 0xB2}));
  EXPECT_EQ(v0.getNumber(), 0x01020304u);
  EXPECT_FALSE(v0.isFragmentable());
  // An unfragmented packet has no index byte. The setter must leave the datagram untouched, or it
  // would overwrite another field or the payload.
  v0.setFragmentIndex(4);
  EXPECT_EQ(v0.getFragmentIndex(), 0);
  EXPECT_EQ(datagramOf(v0), (Bytes{0x01, 0x03, 0x05, 0x04, 0x03, 0x02, 0x01, 0xB1, 0xB2}));

  VideoDatagramPacketV1NoFragment v1(slice.bytes.data(), 64);
  v1.setPort(5);
  v1.setFlags(0x03);
  v1.setNumber(0x0304);
  fillPayload(v1, {0xB1});
  EXPECT_EQ(v1.headerLength(), 4u);
  EXPECT_EQ(datagramOf(v1), (Bytes{0x11, 5 << 2 | 0x03, 0x04, 0x03, 0xB1}));
  EXPECT_TRUE(v1.isFragmentable());
  v1.setFragmentIndex(4);
  EXPECT_EQ(v1.getFragmentIndex(), 0);

  VideoDatagramPacketV1Fragment fragment(slice.bytes.data(), 64);
  fragment.setPort(1);
  fragment.setFlags(0x01);
  fragment.setNumber(0xFFFF);
  fragment.setFragmentIndex(200);
  fillPayload(fragment, {0xB1, 0xB2});
  EXPECT_EQ(fragment.headerLength(), 5u);
  EXPECT_EQ(datagramOf(fragment), (Bytes{0x1D, 0x05, 0xFF, 0xFF, 0xC8, 0xB1, 0xB2}));
  EXPECT_EQ(fragment.getFragmentIndex(), 200);
  EXPECT_EQ(fragment.getNumber(), 0xFFFFu);
  EXPECT_TRUE(fragment.isFragmentable());
  // Clearing the mark changes only bit 0x04 of the first byte, 0x1D to 0x19; the other bits stay.
  fragment.setMoreFragments(false);
  EXPECT_EQ(slice.bytes[0], 0x19);
}

TEST(VideoDatagramPacket, VersionOneMasksPortAndFlags) {
  struct Case {
    uint8_t port;
    uint8_t flags;
    uint8_t portRead;
    uint8_t flagsRead;
    uint8_t byte1;
  };
  // Port keeps its low six bits and flags their low two. Port 65 with flags 7 reads back as 1 and
  // 3, stored as 1 << 2 | 3 = 0x07, so an oversized value wraps without spilling into its
  // neighbour.
  const Case cases[] = {
      {0, 0, 0, 0, 0x00},   {0, 1, 0, 1, 0x01},  {0, 2, 0, 2, 0x02},  {15, 3, 15, 3, 0x3F},
      {63, 3, 63, 3, 0xFF}, {64, 0, 0, 0, 0x00}, {65, 7, 1, 3, 0x07}, {255, 4, 63, 0, 0xFC},
  };
  for (const Case& c : cases) {
    ReceiveChunk slice;
    VideoDatagramPacketV1NoFragment packet(slice.bytes.data(), 64);
    packet.setPort(c.port);
    packet.setFlags(c.flags);
    EXPECT_EQ(slice.bytes[1], c.byte1) << int{c.port} << "/" << int{c.flags};
    EXPECT_EQ(packet.getPort(), c.portRead) << int{c.port};
    EXPECT_EQ(packet.getFlags(), c.flagsRead) << int{c.flags};
    EXPECT_EQ(packet.isKeyFrame(), (c.flagsRead & 1) != 0);
    EXPECT_EQ(packet.getFlag1(), (c.flagsRead & 2) != 0);
    // Version 1 has no bit for the third flag, so it reads false even where 4 or 7 was set.
    EXPECT_FALSE(packet.getFlag2());
  }
}

TEST(VideoDatagramPacket, VersionOnePortAndFlagsKeepEachOther) {
  ReceiveChunk slice;
  VideoDatagramPacketV1Fragment packet(slice.bytes.data(), 64);
  // Both fields share byte 1, so each setter has to preserve the other's bits: 0x27 after port 9,
  // 0x24 once the flags are cleared, 0x08 after port 2.
  packet.setFlags(3);
  packet.setPort(9);
  EXPECT_EQ(packet.getFlags(), 3);
  packet.setFlags(0);
  EXPECT_EQ(packet.getPort(), 9);
  packet.setPort(2);
  EXPECT_EQ(packet.getFlags(), 0);
  EXPECT_EQ(slice.bytes[1], 2 << 2);
}

TEST(VideoDatagramPacket, VersionZeroKeepsTheWholeFlagsByte) {
  for (uint8_t flags : {0x00, 0x01, 0x02, 0x04, 0x07, 0xFF}) {
    ReceiveChunk slice;
    VideoDatagramPacketV0 packet(slice.bytes.data(), 64);
    packet.setPort(200);
    packet.setFlags(flags);
    EXPECT_EQ(packet.getFlags(), flags);
    EXPECT_EQ(packet.getPort(), 200);
    EXPECT_EQ(packet.isKeyFrame(), (flags & 1) != 0);
    EXPECT_EQ(packet.getFlag1(), (flags & 2) != 0);
    EXPECT_EQ(packet.getFlag2(), (flags & 4) != 0);
  }
}

TEST(VideoDatagramPacket, ReceivedHeaderIsRead) {
  ReceiveChunk chunk;
  // Byte 1 is 0x0E = 3 << 2 | 2, which gives port 3 with the second flag set and the key frame
  // flag clear.
  VideoDatagramPacketV1Fragment packet(chunk.receive({0x19, 0x0E, 0x34, 0x12, 0x02, 0xB1, 0xB2, 0xB3}));
  // The packet is a view into the chunk and not a copy, so the chunk must outlive it.
  EXPECT_EQ(packet.getData(), chunk.bytes.data());
  EXPECT_EQ(packet.getPort(), 3);
  EXPECT_FALSE(packet.isKeyFrame());
  EXPECT_TRUE(packet.getFlag1());
  EXPECT_EQ(packet.getNumber(), 0x1234u);
  EXPECT_EQ(packet.getFragmentIndex(), 2);
  EXPECT_FALSE(packet.hasMoreFragments());
  EXPECT_EQ(packet.getPayloadLength(), 3u);
  EXPECT_EQ(packet.getPayload(), chunk.bytes.data() + 5);

  // Reassembly reads the same fields without making a packet.
  const DatagramFragment fragment = VideoDatagramPacketV1Fragment::readFragment(packet);
  EXPECT_EQ(fragment.data, chunk.bytes.data());
  EXPECT_EQ(fragment.length, 8u);
  EXPECT_EQ(fragment.number, 0x1234u);
  EXPECT_EQ(fragment.index, 2);
  EXPECT_TRUE(fragment.last);
  EXPECT_EQ(fragment.payload(), chunk.bytes.data() + 5);
  EXPECT_EQ(fragment.payloadLength(), 3u);
  EXPECT_EQ(VideoDatagramPacketV1::portOf(fragment.data), 3);
}

TEST(VideoDatagramPacket, ShortDatagramsAreRejected) {
  using Make = std::function<void(const MultiplexDatagramPacket&)>;
  const Make v0 = [](const MultiplexDatagramPacket& d) { VideoDatagramPacketV0 p(d); };
  const Make v1 = [](const MultiplexDatagramPacket& d) { VideoDatagramPacketV1NoFragment p(d); };
  const Make fragment = [](const MultiplexDatagramPacket& d) { VideoDatagramPacketV1Fragment p(d); };
  const Make read = [](const MultiplexDatagramPacket& d) { VideoDatagramPacketV1Fragment::readFragment(d); };
  struct Case {
    const char* name;
    Make make;
    uint32_t header;
    uint8_t firstByte;
  };
  const Case cases[] = {
      {"v0", v0, 7, 0x01}, {"v1", v1, 4, 0x11}, {"fragment", fragment, 5, 0x1D}, {"fragment read", read, 5, 0x1D}};
  for (const Case& c : cases) {
    // The loop includes the header length itself: a datagram with a header and no payload is
    // accepted, one byte less throws.
    for (uint32_t length = 0; length <= c.header; ++length) {
      Bytes datagram(length, 0x00);
      if (length > 0) datagram[0] = c.firstByte;
      // The chunk always has 1500 bytes behind it, so a reader passes only if it checks the
      // received length and not the room in the buffer.
      ReceiveChunk chunk;
      if (length < c.header)
        EXPECT_THROW(c.make(chunk.receive(datagram)), DatagramException) << c.name << " " << length;
      else
        EXPECT_NO_THROW(c.make(chunk.receive(datagram))) << c.name << " " << length;
    }
  }
}
