#include "MCUPing.h"
#include "MCUPingAck.h"

#include "MessageBytes.h"

#include <gtest/gtest.h>

namespace {

// Records which visit ran and with which object.
class RecordingVisitor : public MsgVisitor {
 public:
  void visit(std::shared_ptr<MCUPing> message) override { record("MCUPing", message.get()); }
  void visit(std::shared_ptr<MCUPingAck> message) override { record("MCUPingAck", message.get()); }
  void visit(std::shared_ptr<MCUAuthentify>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUAuthentifyAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUDeclareStream>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUDeclareStreamAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUSetVideo>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUSetVideoAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUUnsetVideo>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUUnsetVideoAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUPresent>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUPresentAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUDisconnect>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUDisconnectAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUVersion>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUVersionAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMute>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMuteAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMuteEnableControl>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMuteEnableControlAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMuteUser>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMuteUserAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMuteAll>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUMuteAllAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUGetNumVideos>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUGetNumVideosAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUSetNumVideos>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUSetNumVideosAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUConnect>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUConnectAck>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUDigestConnect>) override { record("other", nullptr); }
  void visit(std::shared_ptr<MCUDigestConnectAck>) override { record("other", nullptr); }

  std::vector<std::string> visits;
  const MCUMsg* visited = nullptr;

 private:
  void record(const std::string& name, const MCUMsg* message) {
    visits.push_back(name);
    visited = message;
  }
};

}  // namespace

using message_bytes::bodyOf;

TEST(MCUMsg, BodyIsTheIdThenTheSequenceNumber) {
  MCUPing ping;
  ping.setSeq(7);
  EXPECT_EQ(bodyOf(ping), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));

  MCUPingAck answer;
  answer.setSeq(0x01020304);
  EXPECT_EQ(bodyOf(answer), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
}

TEST(MCUMsg, TransportFieldsStayOutOfTheBody) {
  MCUPingAck answer;
  answer.setSeq(3);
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
  serializer.skip(4);
  MCUPingAck read;
  read.deserialize(serializer);
  EXPECT_EQ(read.getSeq(), 3u);
  EXPECT_EQ(read.getDatagramVersion(), 0);
  EXPECT_EQ(read.getSource(), ZenPeerAddress());
}

TEST(MCUMsg, AcceptVisitsTheMessagesOwnClass) {
  RecordingVisitor visitor;
  auto ping = std::make_shared<MCUPing>();
  std::shared_ptr<MCUMsg> answer = std::make_shared<MCUPingAck>();
  ping->accept(visitor);
  EXPECT_EQ(visitor.visited, ping.get());
  answer->accept(visitor);
  EXPECT_EQ(visitor.visited, answer.get());
  EXPECT_EQ(visitor.visits, (std::vector<std::string>{"MCUPing", "MCUPingAck"}));
}

TEST(MCUMsg, AcceptNeedsASharedOwner) {
  RecordingVisitor visitor;
  MCUPingAck unowned;
  EXPECT_THROW(unowned.accept(visitor), std::bad_weak_ptr);
  EXPECT_TRUE(visitor.visits.empty());
}
