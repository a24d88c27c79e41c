/*
 * Checks what the message base class does for its subclasses, using the two ping classes because
 * they add no fields. Writing gives id and sequence number, while the datagram version and the
 * source travel beside the message and never reach its bytes. Visiting depends on the class of the
 * object and on a shared_ptr owning it.
 */
#include "MCUPing.h"
#include "MCUPingAck.h"

#include "MessageBytes.h"
#include "RecordingMsgVisitor.h"

#include <gtest/gtest.h>

using message_bytes::bodyOf;
using testing_support::RecordingMsgVisitor;

TEST(MCUMsg, BodyIsTheIdThenTheSequenceNumber) {
  MCUPing ping;
  ping.setSeq(7);
  EXPECT_EQ(bodyOf(ping), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));

  MCUPingAck answer;
  // Four different bytes reveal the byte order: 0x01020304 is written as 04 03 02 01.
  answer.setSeq(0x01020304);
  EXPECT_EQ(bodyOf(answer), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
}

TEST(MCUMsg, TransportFieldsStayOutOfTheBody) {
  MCUPingAck answer;
  answer.setSeq(3);
  // Taken before the transport fields are set, as the reference for the comparison below.
  const std::vector<uint8_t> plain = bodyOf(answer);
  EXPECT_EQ(answer.getSource(), ZenPeerAddress());
  ZenPeerAddress source;
  source.setIPv4(0x0A000001);
  source.setPort(5000);
  answer.setDatagramVersion(2);
  answer.setSource(source);
  EXPECT_EQ(bodyOf(answer), plain);
  EXPECT_EQ(answer.getDatagramVersion(), 2);
  EXPECT_EQ(answer.getSource(), source);

  BufferSerializer serializer(plain);
  // deserialize starts at the sequence number, because the id has already been consumed by whoever
  // chose the class.
  serializer.skip(4);
  MCUPingAck read;
  read.deserialize(serializer);
  EXPECT_EQ(read.getSeq(), 3u);
  // Version and source keep their defaults after reading, so a receiver has to set them itself.
  EXPECT_EQ(read.getDatagramVersion(), 0);
  EXPECT_EQ(read.getSource(), ZenPeerAddress());
}

TEST(MCUMsg, AcceptVisitsTheMessagesOwnClass) {
  RecordingMsgVisitor visitor;
  auto ping = std::make_shared<MCUPing>();
  // Held through the base pointer, so the recorded class can come only from the object.
  std::shared_ptr<MCUMsg> answer = std::make_shared<MCUPingAck>();
  ping->accept(visitor);
  answer->accept(visitor);
  EXPECT_EQ(visitor.visits, (std::vector<RecordingMsgVisitor::Visit>{{typeid(MCUPing), ping.get()},
                                                                     {typeid(MCUPingAck), answer.get()}}));
}

TEST(MCUMsg, AcceptNeedsASharedOwner) {
  RecordingMsgVisitor visitor;
  MCUPingAck unowned;
  EXPECT_THROW(unowned.accept(visitor), std::bad_weak_ptr);
  EXPECT_TRUE(visitor.visits.empty());
}
