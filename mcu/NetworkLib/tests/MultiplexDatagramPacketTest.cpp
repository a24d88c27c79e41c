/*
 * Checks the first byte of a media or control datagram and the packet classes that lay their
 * headers over a caller's buffer. The byte packs type, fragment flags and version, and first_byte
 * composes and decodes it. A packet class writes that byte when built on a raw buffer, but takes
 * over the bytes, length and peer when built on a received datagram. Packets do not copy the
 * buffer, so copies and views see each other's writes and the buffer has to outlive them.
 */
#include "AudioDatagramPacket.h"
#include "CtrlDatagramPacket.h"
#include "MultiplexDatagramPacket.h"
#include "VideoDatagramPacket.h"

#include "ReceiveChunk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

// Bits 0 and 1 hold the type, bit 2 the "more fragments" flag, bit 3 the fragment format and bits
// 4 to 7 the version. 0x1D is 0001 11 01: version 1, both flags set, type 1 for video.
TEST(FirstByte, ComposesAndDecodesEveryField) {
  struct Case {
    DatagramType type;
    bool moreFragments;
    bool fragmentFormat;
    uint8_t version;
    uint8_t byte;
  };
  const Case cases[] = {
      {DatagramType::Control, false, false, 0, 0x00}, {DatagramType::Control, false, false, 1, 0x10},
      {DatagramType::Video, false, false, 0, 0x01},   {DatagramType::Video, false, false, 1, 0x11},
      {DatagramType::Video, true, true, 1, 0x1D},     {DatagramType::Video, false, true, 1, 0x19},
      {DatagramType::Audio, false, false, 0, 0x02},   {DatagramType::Audio, false, false, 1, 0x12},
      {DatagramType::Audio, true, true, 1, 0x1E},     {DatagramType::Audio, false, true, 1, 0x1A},
      {DatagramType::Video, true, false, 0, 0x05},    {DatagramType::Video, false, true, 0, 0x09},
      {DatagramType::Invalid, false, false, 0, 0x03}, {DatagramType::Control, false, false, 2, 0x20},
      {DatagramType::Audio, true, true, 15, 0xFE},
  };
  for (const Case& c : cases) {
    // The byte is printed through int because a uint8_t would be streamed as a character.
    EXPECT_EQ(first_byte::compose(c.type, c.moreFragments, c.fragmentFormat, c.version), c.byte) << int{c.byte};
    EXPECT_EQ(first_byte::type(c.byte), c.type) << int{c.byte};
    EXPECT_EQ(first_byte::moreFragments(c.byte), c.moreFragments) << int{c.byte};
    EXPECT_EQ(first_byte::fragmentFormat(c.byte), c.fragmentFormat) << int{c.byte};
    EXPECT_EQ(first_byte::version(c.byte), c.version) << int{c.byte};
  }
  // No bit is lost between decoding and composing.
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<uint8_t>(byte);
    // The table has 15 rows; this loop covers all 256 values, including flag combinations that no
    // packet class writes.
    EXPECT_EQ(first_byte::compose(first_byte::type(b), first_byte::moreFragments(b), first_byte::fragmentFormat(b),
                                  first_byte::version(b)),
              b);
  }
}

TEST(FirstByte, ReceiverAcceptsKnownTypesOfVersionZeroAndOne) {
  // Two things reject a byte: type 3, as in 0x03 and 0x1F, and a version above 1, as in 0x22,
  // whose type is audio.
  const std::pair<uint8_t, bool> cases[] = {
      {0x00, true},  {0x10, true},  {0x01, true},  {0x02, true},  {0x1D, true},  {0x1A, true},
      {0x09, true},  // version 0 with the fragment bit: the bit is ignored, not rejected
      {0x1F, false}, {0x03, false}, {0x13, false}, {0x20, false}, {0x22, false}, {0xFF, false},
  };
  // Structured bindings copy each pair by reference; int again keeps the byte from printing as a
  // character.
  for (const auto& [byte, valid] : cases) EXPECT_EQ(first_byte::isValid(byte), valid) << int{byte};
  // Above 31 the version is above 1, whatever the type.
  for (int byte = 32; byte < 256; ++byte) EXPECT_FALSE(first_byte::isValid(static_cast<uint8_t>(byte))) << byte;
}

TEST(MultiplexDatagramPacket, EachClassWritesItsFirstByteAndLeavesTheRestOfTheSlice) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<MultiplexDatagramPacket>(uint8_t*, uint32_t)> make;
    uint8_t byte;
    // Expected after setMoreFragments(false). It differs from the first value for the two fragment
    // classes alone, by bit 2: 0x1D becomes 0x19 and 0x1E becomes 0x1A.
    uint8_t lastFragmentByte;
  };
  const Case cases[] = {
      {"control", [](uint8_t* b, uint32_t n) { return std::make_unique<CtrlDatagramPacket>(b, n); }, 0x00, 0x00},
      {"video v0", [](uint8_t* b, uint32_t n) { return std::make_unique<VideoDatagramPacketV0>(b, n); }, 0x01, 0x01},
      {"video v1", [](uint8_t* b, uint32_t n) { return std::make_unique<VideoDatagramPacketV1NoFragment>(b, n); }, 0x11,
       0x11},
      {"video v1 fragment",
       [](uint8_t* b, uint32_t n) { return std::make_unique<VideoDatagramPacketV1Fragment>(b, n); }, 0x1D, 0x19},
      {"audio v0", [](uint8_t* b, uint32_t n) { return std::make_unique<AudioDatagramPacketV0>(b, n); }, 0x02, 0x02},
      {"audio v1", [](uint8_t* b, uint32_t n) { return std::make_unique<AudioDatagramPacketV1NoFragment>(b, n); }, 0x12,
       0x12},
      {"audio v1 fragment",
       [](uint8_t* b, uint32_t n) { return std::make_unique<AudioDatagramPacketV1Fragment>(b, n); }, 0x1E, 0x1A},
  };
  for (const Case& c : cases) {
    ReceiveChunk slice;
    // All bits set, so a constructor that merely added its own bits would leave a wrong byte.
    slice.bytes[0] = 0xFF;
    auto packet = c.make(slice.bytes.data(), 64);
    EXPECT_EQ(slice.bytes[0], c.byte) << c.name;
    // The 64 passed in is the capacity; the length stays 0 until it is set.
    EXPECT_EQ(packet->getLength(), 0u) << c.name;
    // Audio also clears its bitmap byte; everything else keeps what the slice held.
    const auto* audio = dynamic_cast<AudioDatagramPacket*>(packet.get());
    // The bitmap byte sits at offset 5 in version 0 and at offset 3 in both version 1 layouts. The
    // 0 for other packets is never compared, as the loop starts at 1.
    const uint32_t bitmapOffset = audio ? (packet->getVersion() == 0 ? 5 : 3) : 0;
    // The untouched bytes matter to a sender that reuses a slice: header fields it does not set
    // still hold the previous contents.
    for (uint32_t i = 1; i < 64; ++i) {
      if (audio && i == bitmapOffset)
        EXPECT_EQ(slice.bytes[i], 0x00) << c.name;
      else
        EXPECT_EQ(slice.bytes[i], ReceiveChunk::kStale) << c.name << " byte " << i;
    }
    packet->setMoreFragments(false);
    EXPECT_EQ(slice.bytes[0], c.lastFragmentByte) << c.name;
  }
}

TEST(MultiplexDatagramPacket, FirstByteSettersChangeOnlyTheirBits) {
  uint8_t byte = 0x1D;
  // The base class leaves the byte as it finds it, unlike the derived classes, so the setters
  // start from 0x1D.
  MultiplexDatagramPacket packet(&byte, 1);

  packet.setVersion(0);
  // The version is the upper half of the byte: 0x1D becomes 0x0D, with type and flags in the lower
  // half kept.
  EXPECT_EQ(byte, 0x0D);
  packet.setVersion(1);
  EXPECT_EQ(byte, 0x1D);
  packet.setMoreFragments(false);
  EXPECT_EQ(byte, 0x19);
  EXPECT_FALSE(packet.hasMoreFragments());
  packet.setFragmentFormat(false);
  EXPECT_EQ(byte, 0x11);
  EXPECT_FALSE(packet.isFragmentFormat());
  packet.setType(DatagramType::Audio);
  EXPECT_EQ(byte, 0x12);
  EXPECT_EQ(packet.getType(), DatagramType::Audio);
  packet.setType(DatagramType::Control);
  EXPECT_EQ(byte, 0x10);
  packet.setFragmentFormat(true);
  packet.setMoreFragments(true);
  EXPECT_EQ(byte, 0x1C);
  EXPECT_EQ(packet.getVersion(), 1);
}

TEST(MultiplexDatagramPacket, BaseIsAOneByteHeaderWithoutNumberOrFragments) {
  Bytes bytes = {0x00, 0xAA, 0xBB};
  MultiplexDatagramPacket packet(bytes.data(), 3);
  packet.setLength(3);
  // The base header has no place for a number or a fragment index, so both setters must leave the
  // buffer alone; the comparison of the bytes at the end proves it.
  packet.setNumber(9);
  packet.setFragmentIndex(4);
  EXPECT_EQ(packet.headerLength(), 1u);
  EXPECT_EQ(packet.getNumber(), 0u);
  EXPECT_EQ(packet.getFragmentIndex(), 0);
  EXPECT_FALSE(packet.isFragmentable());
  EXPECT_EQ(packet.getPayload(), bytes.data() + 1);
  EXPECT_EQ(packet.getPayloadLength(), 2u);
  EXPECT_EQ(bytes, (Bytes{0x00, 0xAA, 0xBB}));
}

TEST(MultiplexDatagramPacket, LengthStaysWithinTheCapacity) {
  Bytes bytes(8);
  MultiplexDatagramPacket packet(bytes.data(), 8);
  packet.setLength(8);
  EXPECT_EQ(packet.getLength(), 8u);
  packet.setLength(9);
  // A length beyond the capacity would let a reader of the payload run past the buffer.
  EXPECT_EQ(packet.getLength(), 8u);
}

TEST(MultiplexDatagramPacket, PayloadLengthIsNeverNegative) {
  Bytes bytes(16);
  VideoDatagramPacketV0 packet(bytes.data(), 16);
  // Each length is shorter than the 7-byte header. Plain unsigned subtraction would turn 6 - 7
  // into 4294967295.
  for (uint32_t length : {0u, 1u, 6u}) {
    packet.setLength(length);
    EXPECT_EQ(packet.getPayloadLength(), 0u) << length;
  }
  packet.setLength(7);
  EXPECT_EQ(packet.getPayloadLength(), 0u);
  packet.setLength(10);
  // 10 bytes less the 7-byte header leave 3.
  EXPECT_EQ(packet.getPayloadLength(), 3u);
  EXPECT_EQ(packet.getPayload(), bytes.data() + 7);
}

TEST(MultiplexDatagramPacket, CopiesShareTheBytes) {
  ReceiveChunk chunk;
  VideoDatagramPacketV1NoFragment packet(chunk.receive({0x11, 0x00, 0x05, 0x00, 0xAB}));
  VideoDatagramPacketV1NoFragment copy(packet);
  EXPECT_EQ(packet.getData(), chunk.bytes.data());
  EXPECT_EQ(copy.getData(), chunk.bytes.data());
  EXPECT_EQ(copy.getLength(), 5u);
  // The number is stored in the shared buffer, so the original reads it too. The length, in
  // contrast, is checked on the copy as a value taken over from the original.
  copy.setNumber(6);
  EXPECT_EQ(packet.getNumber(), 6u);
}

TEST(MultiplexDatagramPacket, ReceivedDatagramIsSharedWithItsLengthAndSender) {
  // A datagram received into a packet that owns its bytes: the view shares them, never copies or frees them.
  ZenDatagramPacket received(1500);
  const uint8_t bytes[] = {0x11, 0x08, 0x05, 0x00, 0xAB};
  received.setData(bytes, sizeof(bytes), 0);
  received.setAddress(ZenInet(0x7F000001));
  received.setPort(4321);

  VideoDatagramPacketV1NoFragment video(received);
  EXPECT_EQ(video.getData(), received.getData());
  // The capacity is that of the receiving packet, 1500, and not the 5 bytes that arrived.
  EXPECT_EQ(video.getCapacity(), 1500u);
  EXPECT_EQ(video.getLength(), 5u);
  EXPECT_EQ(video.getPeer(), received.getPeer());
  // The header's video port is the packet's own; the peer's port stays the datagram's.
  EXPECT_EQ(video.getPort(), 2);
  // The cast picks the getPort of the base class, which the header's getPort hides. Byte 1, 0x08,
  // gives the video port 2 and has nothing to do with 4321.
  EXPECT_EQ(static_cast<const ZenDatagramPacket&>(video).getPort(), 4321);
  video.setNumber(6);
  // Byte 2 held 0x05 on arrival. Reading 6 through the original packet shows that the view wrote
  // into the same memory.
  EXPECT_EQ(received.getData()[2], 6);
}

TEST(MultiplexDatagramPacket, BufferTooSmallForTheHeaderIsRefused) {
  struct Case {
    const char* name;
    std::function<void(uint8_t*, uint32_t)> make;
    // The smallest capacity that the constructor accepts, which is the full header size of the
    // class.
    uint32_t header;
  };
  const Case cases[] = {
      {"control", [](uint8_t* b, uint32_t n) { CtrlDatagramPacket p(b, n); }, 1},
      {"video v0", [](uint8_t* b, uint32_t n) { VideoDatagramPacketV0 p(b, n); }, 7},
      {"video v1", [](uint8_t* b, uint32_t n) { VideoDatagramPacketV1NoFragment p(b, n); }, 4},
      {"video v1 fragment", [](uint8_t* b, uint32_t n) { VideoDatagramPacketV1Fragment p(b, n); }, 5},
      {"audio v0", [](uint8_t* b, uint32_t n) { AudioDatagramPacketV0 p(b, n); }, 6},
      {"audio v1", [](uint8_t* b, uint32_t n) { AudioDatagramPacketV1NoFragment p(b, n); }, 4},
      {"audio v1 fragment", [](uint8_t* b, uint32_t n) { AudioDatagramPacketV1Fragment p(b, n); }, 5},
  };
  for (const Case& c : cases) {
    // Exactly the header and no payload is still allowed, so the limit lies between this size and
    // the one below.
    Bytes exact(c.header);
    EXPECT_NO_THROW(c.make(exact.data(), c.header)) << c.name;
    Bytes shorter(c.header - 1);
    // For control the shorter buffer has 0 bytes. The data pointer of an empty vector is
    // unspecified, so null is passed explicitly.
    EXPECT_THROW(c.make(shorter.empty() ? nullptr : shorter.data(), c.header - 1), DatagramException) << c.name;
  }
}
