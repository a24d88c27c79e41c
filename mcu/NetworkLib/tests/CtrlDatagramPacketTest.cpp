/*
 * Checks the path of a control message into a datagram and back. The message is sized first, a
 * slice of that size is made, and the packet writes byte 0, type id, sequence number and fields
 * into it. Reading goes back to just after byte 0, creates the message its type id names and lets
 * it read its fields, never past the received length. readControlMessage reports an unknown id or
 * a short datagram as a null pointer, whereas direct reads and writes on the packet throw
 * SerializerException.
 */
#include "CtrlDatagramPacket.h"
#include "FakeSerializer.h"
#include "MCUPing.h"
#include "MCUPingAck.h"

#include "ReceiveChunk.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A message whose body is its sequence number and then a given number of field bytes; only ever sized.
class SizedMessage : public MCUMsg {
 public:
  explicit SizedMessage(size_t fieldBytes) : fields(fieldBytes, 0x5A) {}

  void serialize(Serializer& serializer) override {
    MCUMsg::serialize(serializer);
    serializer.writeBytes(fields.data(), fields.size());
  }
  uint32_t getId() const override { return 99; }
  void accept(MsgVisitor&) override {}

  Bytes fields;
};

// A send-ring slice holding one control message, as the control paths build it.
class BuiltDatagram {
 public:
  BuiltDatagram(MCUMsg& message, uint8_t version)
      : slice(computeCtrlPacketSize(message), ReceiveChunk::kStale),
        packet(slice.data(), static_cast<uint32_t>(slice.size())) {
    packet.setVersion(version);
    packet.writeControlMessage(message);
  }

  // Only the datagram itself. The slice is longer than the message needs.
  Bytes bytes() const { return {slice.begin(), slice.begin() + packet.getLength()}; }

  // Must stay declared before packet: members are initialised in this order, and the packet is
  // built over the slice's bytes.
  Bytes slice;
  CtrlDatagramPacket packet;
};

std::shared_ptr<MCUMsg> readReceived(const Bytes& datagram) {
  // The chunk is gone on return, so callers see only what the message read out of it.
  ReceiveChunk chunk;
  CtrlDatagramPacket packet(chunk.receive(datagram));
  return packet.readControlMessage();
}

}  // namespace

TEST(FakeSerializer, CountsWritesAndSkipsOnly) {
  FakeSerializer counter;
  EXPECT_EQ(counter.getCount(), 0u);
  counter.writeU32(1).writeUChar(2).writeString("abc");
  counter.skip(10);
  // The string counts as 7 bytes, a 4-byte length and three characters. With the skip the total is
  // 22.
  EXPECT_EQ(counter.getCount(), 4u + 1u + 4u + 3u + 10u);

  uint8_t byte = 0x77;
  // The counter holds no content to give back, so a read throws and leaves both the target and the
  // count alone.
  EXPECT_THROW(counter.readBytes(&byte, 1), SerializerException);
  EXPECT_EQ(byte, 0x77);
  EXPECT_EQ(counter.getCount(), 22u);

  counter.rewind();
  EXPECT_EQ(counter.getCount(), 0u);
}

TEST(CtrlDatagramPacket, SliceSizeIsCountPlusEightPlusCountModuloEight) {
  struct Case {
    size_t fieldBytes;
    uint64_t count;
    uint64_t sliceSize;
  };
  // The count includes 4 bytes of type id and 4 of sequence number. For 5 field bytes it is 13,
  // and the slice is 13 + 8 + 13 % 8 = 26.
  const Case cases[] = {
      {0, 8, 16}, {1, 9, 18}, {5, 13, 26}, {7, 15, 30}, {8, 16, 24}, {24, 32, 40}, {1000, 1008, 1016},
  };
  for (const Case& c : cases) {
    SizedMessage message(c.fieldBytes);
    EXPECT_EQ(computeCtrlPacketSize(message), c.sliceSize) << c.count;
    // The datagram is byte 0 plus the count; the slice always has 7 to 14 bytes to spare.
    BuiltDatagram datagram(message, CtrlDatagramPacket::kRequestVersion);
    EXPECT_EQ(datagram.packet.getLength(), 1 + c.count);
    // Byte 0 uses one of the eight added bytes, so 7 + count % 8 are left over, which is 7 to 14.
    EXPECT_GE(c.sliceSize - (1 + c.count), 7u);
    EXPECT_LE(c.sliceSize - (1 + c.count), 14u);
  }

  MCUPing ping;
  EXPECT_EQ(computeCtrlPacketSize(ping), 16u);
}

// Sizing goes through serialize, which is not const, so it has to be shown that a message can be
// sized and then sent unchanged.
TEST(CtrlDatagramPacket, SizingLeavesTheMessageAsItWas) {
  MCUPing ping;
  ping.setSeq(41);
  computeCtrlPacketSize(ping);
  EXPECT_EQ(ping.getSeq(), 41u);
  EXPECT_EQ(ping.getId(), 0u);
}

TEST(CtrlDatagramPacket, LayoutIsFirstByteTypeIdSequenceNumberThenFields) {
  MCUPing ping;
  ping.setSeq(7);
  BuiltDatagram pingDatagram(ping, CtrlDatagramPacket::kRequestVersion);
  // 0x10 is version 1 in the high four bits over control type 0. The ping's type id is 0, and both
  // numbers are little-endian.
  EXPECT_EQ(pingDatagram.bytes(), (Bytes{0x10, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));
  EXPECT_EQ(pingDatagram.packet.headerLength(), 1u);
  EXPECT_EQ(pingDatagram.packet.getPayloadLength(), 8u);
  EXPECT_FALSE(pingDatagram.packet.isFragmentable());
  // The rest of the slice is left as the ring had it.
  EXPECT_EQ(pingDatagram.slice[9], ReceiveChunk::kStale);

  SizedMessage message(2);
  message.setSeq(0x01020304);
  BuiltDatagram messageDatagram(message, 0);
  EXPECT_EQ(messageDatagram.bytes(), (Bytes{0x00, 99, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x5A, 0x5A}));
}

TEST(CtrlDatagramPacket, AnswerCarriesTheVersionOfItsRequestsDatagram) {
  for (uint8_t version : {0, 1}) {
    const std::shared_ptr<MCUMsg> request =
        readReceived({first_byte::compose(DatagramType::Control, false, false, version), 0, 0, 0, 0, 5, 0, 0, 0});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getDatagramVersion(), version);

    MCUPingAck answer;
    answer.setSeq(request->getSeq());
    BuiltDatagram datagram(answer, CtrlDatagramPacket::answerVersion(*request));
    // The answer repeats the request's version in byte 0 and its sequence number 5, and carries
    // its own type id, 1.
    EXPECT_EQ(datagram.bytes(), (Bytes{static_cast<uint8_t>(version << 4), 1, 0, 0, 0, 5, 0, 0, 0}));
  }
}

// Each sending builds a new packet from the same message, so the bytes can match only if writing
// changes nothing in the message.
TEST(CtrlDatagramPacket, ResendStartsWithTheSameFirstByteAsTheFirstSending) {
  MCUPing ping;
  ping.setSeq(3);
  const Bytes first = BuiltDatagram(ping, CtrlDatagramPacket::kRequestVersion).bytes();
  const Bytes resend = BuiltDatagram(ping, CtrlDatagramPacket::kRequestVersion).bytes();
  EXPECT_EQ(first[0], 0x10);
  EXPECT_EQ(resend, first);
}

TEST(CtrlDatagramPacket, ReadsBackWhatWasWritten) {
  MCUPing ping;
  ping.setSeq(0xCAFE);
  BuiltDatagram datagram(ping, CtrlDatagramPacket::kRequestVersion);

  // Writing left the packet at the end of its content. Reading works without a rewind by the
  // caller because readControlMessage goes back to the start itself.
  const std::shared_ptr<MCUMsg> read = datagram.packet.readControlMessage();
  ASSERT_TRUE(std::dynamic_pointer_cast<MCUPing>(read));
  EXPECT_EQ(read->getSeq(), 0xCAFEu);
  EXPECT_EQ(read->getDatagramVersion(), 1);
}

TEST(CtrlDatagramPacket, ReadMessageRecordsItsSender) {
  MCUPing ping;
  ping.setSeq(3);
  BuiltDatagram built(ping, 0);
  // As a socket leaves a datagram it received into a packet that owns its bytes.
  ZenDatagramPacket received(1500);
  // Only the datagram's length is handed over, not the whole slice, so the spare bytes are not
  // taken as received.
  received.setData(built.slice.data(), built.packet.getLength(), 0);
  received.setAddress(ZenInet(0x7F000001));
  received.setPort(4321);

  const std::shared_ptr<MCUMsg> read = CtrlDatagramPacket(received).readControlMessage();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->getSource(), ZenPeerAddress(ZenInet(0x7F000001), 4321));
  EXPECT_EQ(read->getSeq(), 3u);
}

TEST(CtrlDatagramPacket, RewindGoesBackToJustAfterTheFirstByte) {
  ReceiveChunk chunk;
  CtrlDatagramPacket packet(chunk.receive({0x10, 1, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(packet.getLength(), 9u);
  EXPECT_EQ(packet.getData(), chunk.bytes.data());
  packet.rewind();
  // The length follows the current position once the packet is rewound: 9 as received, 1 after the
  // rewind, 5 after a u32. Take the received length before reading.
  EXPECT_EQ(packet.getLength(), 1u);
  EXPECT_EQ(packet.remainingBytes(), 8u);
  uint32_t id = 0;
  packet.readU32(id);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(packet.getLength(), 5u);
  // Closing also goes back to just after byte 0.
  EXPECT_EQ(packet.close(), 0);
  EXPECT_EQ(packet.getLength(), 1u);
  EXPECT_FALSE(packet.isBuffered());
}

TEST(CtrlDatagramPacket, UnknownTypeIdYieldsNoMessage) {
  EXPECT_FALSE(readReceived({0x10, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0}));
}

TEST(CtrlDatagramPacket, ReadingStopsAtTheReceivedLength) {
  // The chunk still holds the tail of a longer, earlier datagram: the stale bytes after the received length must
  // not complete the message.
  ReceiveChunk chunk;
  chunk.receive({0x10, 0, 0, 0, 0, 7, 0, 0, 0});
  // The cuts fall inside the type id, right after it, and one byte before the end of the sequence
  // number.
  for (size_t length : {2u, 5u, 8u}) {
    CtrlDatagramPacket packet(chunk.receive(chunk.front(length)));
    EXPECT_FALSE(packet.readControlMessage()) << length;
  }
  CtrlDatagramPacket whole(chunk.receive(chunk.front(9)));
  EXPECT_TRUE(whole.readControlMessage());
}

TEST(CtrlDatagramPacket, StringCountIsCheckedAgainstTheReceivedBytes) {
  ReceiveChunk chunk;
  // The count claims 0x7FFFFFFF characters where three follow. It is refused before the string is
  // touched, so the old text stays.
  CtrlDatagramPacket packet(chunk.receive({0x10, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'}));
  packet.rewind();
  std::string text = "kept";
  EXPECT_THROW(packet.readString(text), SerializerException);
  EXPECT_EQ(text, "kept");

  CtrlDatagramPacket exact(chunk.receive({0x10, 3, 0, 0, 0, 'a', 'b', 'c'}));
  exact.rewind();
  exact.readString(text);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(exact.remainingBytes(), 0u);
}

TEST(CtrlDatagramPacket, EmptyDatagramIsRejected) {
  ReceiveChunk chunk;
  EXPECT_THROW(CtrlDatagramPacket packet(chunk.receive({})), DatagramException);
  CtrlDatagramPacket headerOnly(chunk.receive({0x10}));
  // One byte is enough for a packet but not for a message, so this yields null where the empty
  // datagram throws.
  EXPECT_FALSE(headerOnly.readControlMessage());
}

TEST(CtrlDatagramPacket, WritesAndSkipsStayWithinTheSlice) {
  Bytes slice(6, ReceiveChunk::kStale);
  CtrlDatagramPacket packet(slice.data(), 6);
  packet.rewind();
  packet.writeU32(1);
  // Byte 0 and the u32 fill five of the six bytes. The refused u16 writes nothing, not even the
  // one byte that would fit, as the stale last byte shows at the end.
  EXPECT_THROW(packet.writeU16(2), SerializerException);
  EXPECT_EQ(packet.getLength(), 5u);
  EXPECT_THROW(packet.skip(2), SerializerException);
  packet.skip(1);
  EXPECT_EQ(packet.getLength(), 6u);
  EXPECT_EQ(slice, (Bytes{0x00, 1, 0, 0, 0, ReceiveChunk::kStale}));
}

TEST(CtrlDatagramPacket, ReadsStopAtWhatWasWritten) {
  Bytes slice(32, ReceiveChunk::kStale);
  CtrlDatagramPacket packet(slice.data(), 32);
  packet.rewind();
  // What can be read is bounded by what was written, not by the 32 bytes of the slice.
  EXPECT_EQ(packet.remainingBytes(), 0u);
  packet.writeU16(0x0102);
  // Going back does not forget how far the content reaches, so the u16 can be read but nothing
  // after it.
  packet.rewind();
  uint16_t value = 0;
  packet.readU16(value);
  EXPECT_EQ(value, 0x0102);
  uint8_t byte = 0;
  EXPECT_THROW(packet.readUChar(byte), SerializerException);
  // A skip past the content leaves nothing to read.
  packet.skip(4);
  EXPECT_EQ(packet.remainingBytes(), 0u);
  EXPECT_THROW(packet.readUChar(byte), SerializerException);
}
