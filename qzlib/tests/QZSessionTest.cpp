/*
 * Drives single QZSession objects against the scripted server double and checks what each call
 * sends, what the session keeps of the reply and when it decides for the relay. Sessions are built
 * directly on the fixture's system, so the session manager takes no part. Most tests script the
 * double first, act on a session, then compare its getters with the calls the double recorded.
 * Because those records grow during a test, counts are taken relative to an earlier count or from
 * a known start.
 */
#include "QZContactTestSupport.h"

#include "QZSTUNManager.h"
#include "QZSession.h"
#include "ZenInet.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qz_test;
using testing_support::FakeSessions;
using testing_support::FakeSessionUser;

namespace {

class QZSessionTest : public QZContactFixture {
 protected:
  // Connects in the connection mode.
  void connectInMode(int mode) {
    // The mode is handed over before start. No login follows, so tests using this helper work on a
    // started link without one.
    system->Initialize(loopback(), server.port(), mode, clientContext.get());
    ASSERT_TRUE(system->start());
  }

  // Builds a session from an id and a name alone, with no invited contacts, so nothing is sent
  // until a test calls a method on it.
  std::shared_ptr<QZSession> listedSession(uint32_t id) {
    return std::make_shared<QZSession>(*system, id, ZenString("listed"), 0, 1);
  }

  static std::string addressText(const ZenInet& address) {
    return address.getIPv4String() + "/" + address.getIPv6String();
  }
};

}  // namespace

// Separates two results of a join: whether the server accepted it, and whether its reply had a
// shape the session could take addresses and ports from. An accepted reply of the wrong shape
// still makes Join return true but leaves the session inactive.
TEST_F(QZSessionTest, JoinRepliesAsATable) {
  FakeSessions five;
  five.joinItems = 5;
  // Ports arrive as 32-bit numbers and only the low 16 bits count: 0x10000 + 4000 is 69536 and is
  // read as 4000. The private port below loses its 0xABCD0000 in the same way and gives 4001.
  five.publicPort = 0x10000 + 4000;
  five.privatePort = 0xABCD0000 + 4001;
  FakeSessions six = five;
  six.joinItems = 6;
  FakeSessions seven;
  struct Case {
    const char* name;
    std::optional<FakeSessions> plan;  // nothing: the custom reply
    FakeReply custom;
    bool joined;
    bool placed;
    std::string publicAddress, privateAddress;
    uint16_t publicPort, privatePort;
  };
  // Five and six items carry IPv4 only, and the seven-item reply adds the IPv6 addresses. Four
  // items, or one item of the wrong type, leave every address and port at its empty value, so
  // nothing is taken over in part.
  const std::vector<Case> cases = {
      {"5 items", five, {}, true, true, "203.0.113.5/", "10.1.0.5/", 4000, 4001},
      {"6 items", six, {}, true, true, "203.0.113.5/", "10.1.0.5/", 4000, 4001},
      {"7 items", seven, {}, true, true, "203.0.113.5/2001:db8:5::1", "10.1.0.5/fd00:5::1", 14516, 14516},
      {"4 items", std::nullopt, FakeReply::ok(makeList(ZenInet(1u), ZenInet(2u), ZenInt4(3), ZenInt4(4))), true, false,
       "/", "/", 0, 0},
      {"port as text", std::nullopt,
       FakeReply::ok(makeList(ZenInet(1u), ZenInet(2u), ZenString("3"), ZenInt4(4), ZenInt4(1))), true, false, "/", "/",
       0, 0},
      {"address as number", std::nullopt,
       FakeReply::ok(makeList(ZenInt4(1), ZenInet(2u), ZenInt4(3), ZenInt4(4), ZenInt4(1))), true, false, "/", "/", 0,
       0},
      {"refused", std::nullopt, FakeReply::refused(9), false, false, "/", "/", 0, 0},
  };
  connect(server);
  system->GetSTUNManager().SetMediaPort(24516);
  // Raised before each use, so the cases run as 61 to 67 and the id in the recorded call shows
  // which case sent it.
  uint32_t sessionId = 60;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The double's own answers come first: a custom handler stays for the cases after it.
    if (test.plan) {
      server.setSessions(*test.plan);
    } else {
      // The handler keeps its own copy of the reply, so it doesn't depend on the table entry
      // staying alive.
      server.setHandler(QZSession::kJoinCall, [reply = test.custom](const FakeCall&) { return reply; });
    }
    const auto session = listedSession(++sessionId);
    // Taken before the join, because earlier accepted cases have already added calls to the total.
    const size_t servicesCalls = callCount(QZServicesInfo::kGetServicesCall);
    EXPECT_EQ(session->Join(), test.joined);
    EXPECT_EQ(session->IsJoinedOnce(), test.placed);
    EXPECT_EQ(session->IsActive(), test.placed);
    EXPECT_EQ(addressText(session->GetFirstAddress()), test.publicAddress);
    EXPECT_EQ(addressText(session->GetSecondAddress()), test.privateAddress);
    EXPECT_EQ(session->GetFirstPort(), test.publicPort);
    EXPECT_EQ(session->GetSecondPort(), test.privatePort);
    EXPECT_EQ(session->GetNetworkType(), test.placed ? 1u : 0u);
    // An accepted join refreshes the services.
    EXPECT_EQ(callCount(QZServicesInfo::kGetServicesCall), servicesCalls + (test.joined ? 1 : 0));
    // Later matches overwrite earlier ones, which leaves the join of this case. Its second
    // argument is the media port set on the STUN manager above.
    std::optional<FakeCall> last;
    for (const FakeCall& call : server.calls()) {
      if (call.code == QZSession::kJoinCall) last = call;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->arguments->toString(), "{ " + std::to_string(sessionId) + ", 24516 }");
  }
}

// The active flag follows the current stay and is cleared by leaving, while the joined-once flag
// survives the exit. Clearing doesn't depend on the server answering.
TEST_F(QZSessionTest, ExitClearsTheActiveFlagAlsoWhenTheServerIsGone) {
  connect(server);
  const auto session = listedSession(61);
  ASSERT_TRUE(session->Join());
  ASSERT_TRUE(session->IsActive());
  session->Exit();
  EXPECT_FALSE(session->IsActive());
  EXPECT_TRUE(session->IsJoinedOnce());
  const auto exit = server.waitForCall(QZSession::kExitCall);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->arguments->toString(), "{ 61 }");

  // Joining again after an exit is accepted, which gives the second exit an active session to
  // clear.
  ASSERT_TRUE(session->Join());
  server.closeConnection(true);
  ASSERT_TRUE(events.waitFor(QZSystem::kDisconnectedEvent));
  // Counted only after the loss has been reported, so the one further event below comes from the
  // exit call failing on the dead link.
  const size_t lost = events.count(QZSystem::kDisconnectedEvent);
  session->Exit();
  EXPECT_FALSE(session->IsActive());
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), lost + 1);
}

TEST_F(QZSessionTest, CodecsAreAskedForOnceAndAgainAfterAFailedCall) {
  connect(server);
  system->SetReplyTimeout(1);
  const auto session = listedSession(62);
  server.setHandler(QZSession::kGetCodecsCall, [](const FakeCall&) { return FakeReply::refused(9); });
  EXPECT_EQ(session->GetVideoCodecs().codec, "");
  EXPECT_EQ(session->GetVideoCodecs().width, 0u);
  EXPECT_FALSE(session->AreCodecsLoaded());
  // Each getter call finds no codecs loaded and asks again, so two reads after refusals make two
  // calls.
  EXPECT_EQ(callCount(QZSession::kGetCodecsCall), 2u);

  // The audio list comes first and the video list second, each starting with the codec's name.
  server.setHandler(QZSession::kGetCodecsCall, [](const FakeCall&) {
    return FakeReply::ok(
        listOf(itemList(ZenString("speex"), ZenInt4(16000), ZenInt4(16), ZenInt4(24)),
               itemList(ZenString("h264"), ZenInt4(320), ZenInt4(240), ZenInt4(15), ZenInt4(256), ZenInt4(30))));
  });
  const QZSession::VideoSettings video = session->GetVideoCodecs();
  const QZSession::AudioSettings audio = session->GetAudioCodecs();
  // The video getter makes the third call and stores both halves, so the audio getter is answered
  // without a fourth.
  EXPECT_EQ(callCount(QZSession::kGetCodecsCall), 3u);
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.width, 320u);
  EXPECT_EQ(video.height, 240u);
  EXPECT_EQ(video.frameRate, 15u);
  EXPECT_EQ(video.bitRate, 256u);
  EXPECT_EQ(video.keyFrameInterval, 30u);
  EXPECT_EQ(audio.codec, "speex");
  EXPECT_EQ(audio.sampleRate, 16000u);
  EXPECT_EQ(audio.bitsPerSample, 16u);
  EXPECT_EQ(audio.bitRate, 24u);
  const auto call = server.waitForCall(QZSession::kGetCodecsCall);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments->toString(), "{ 62 }");
}

// A reply is taken whole or not at all. With the short video list the audio half is well formed,
// yet the audio codec stays empty too.
TEST_F(QZSessionTest, CodecRepliesOfAnotherShapeChangeNothing) {
  struct Case {
    const char* name;
    FakeReply reply;
  };
  const Case cases[] = {
      {"one list", FakeReply::ok(listOf(itemList(ZenString("speex"), ZenInt4(1), ZenInt4(2), ZenInt4(3))))},
      {"rate as text",
       FakeReply::ok(listOf(itemList(ZenString("speex"), ZenString("1"), ZenInt4(2), ZenInt4(3)),
                            itemList(ZenString("h264"), ZenInt4(1), ZenInt4(2), ZenInt4(3), ZenInt4(4), ZenInt4(5))))},
      {"video list short", FakeReply::ok(listOf(itemList(ZenString("speex"), ZenInt4(1), ZenInt4(2), ZenInt4(3)),
                                                itemList(ZenString("h264"), ZenInt4(1))))},
      {"not lists", FakeReply::ok(makeList(ZenString("speex"), ZenString("h264")))},
  };
  connect(server);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server.setHandler(QZSession::kGetCodecsCall, [reply = test.reply](const FakeCall&) { return reply; });
    const auto session = listedSession(63);
    session->LoadCodecs();
    EXPECT_FALSE(session->AreCodecsLoaded());
    // Nothing is loaded, so this getter asks once more and meets the same malformed reply.
    EXPECT_EQ(session->GetAudioCodecs().codec, "");
  }
}

TEST_F(QZSessionTest, InvitedContactsAreTheUsersWithoutACall) {
  connect(server);
  manager().LoadDirectories();
  QZContactManager::ContactList one;
  one.push_back(manager().FindContactById(7));
  QZSession session(*system, 64, ZenString("call"), one, 1);
  EXPECT_FALSE(session.IsRelayed());
  EXPECT_FALSE(session.IsServerListed());
  QZSessionUsers& users = session.GetUsers();
  EXPECT_EQ(callCount(QZSessionUsers::kGetUsersCall), 0u);
  ASSERT_TRUE(users.find(7) != users.end());
  // The user entry is the contact manager's own object, not a copy: a presence set through the
  // session is visible through the manager.
  users.find(7)->second->SetPresent(1);
  EXPECT_EQ(manager().FindContactById(7)->GetPresent(), 1);
}

TEST_F(QZSessionTest, RelayInModeTwoAndForTwoInvitedContactsWithoutAskingAnyone) {
  connect(server);
  manager().LoadDirectories();
  QZContactManager::ContactList two;
  two.push_back(manager().FindContactById(7));
  two.push_back(manager().FindContactById(8));
  // Two invited contacts make the session itself relayed. The single session below isn't, but
  // still uses the relay because of the connection mode.
  QZSession group(*system, 65, ZenString("group"), two, 1);
  EXPECT_TRUE(group.IsRelayed());
  EXPECT_TRUE(group.UseRelay());
  QZSession single(*system, 66, ZenString("single"), std::vector<uint32_t>{7}, 1);
  EXPECT_FALSE(single.IsRelayed());
  EXPECT_TRUE(single.UseRelay());
  // Mode 2 decides before the users are asked for or any peer is probed.
  EXPECT_EQ(callCount(QZSessionUsers::kGetUsersCall), 0u);
  // No state for contact 7 means that no probe of this peer was begun.
  EXPECT_FALSE(system->GetSTUNManager().GetContactState(7));
}

// Mode 0 leaves the choice open, and a peer without addresses can't be probed, so the two network
// types decide. The peer's type is 0 throughout: own types 0 and 3 go direct, 4 and 5 need the
// relay.
TEST_F(QZSessionTest, TheDirectPathTableDecidesForAPeerWithoutAddresses) {
  FakeContactBook book = sampleBook();
  book.contactColumns = 2;  // no addresses, network type 0
  server.setContactBook(book);
  FakeSessions plan;
  plan.users = {{7, "bob", true}};
  server.setSessions(plan);
  connectInMode(0);
  manager().LoadDirectories();
  struct Case {
    uint32_t ownType;
    bool relay;
  };
  const Case cases[] = {{0, false}, {3, false}, {4, true}, {5, true}};
  uint32_t sessionId = 70;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.ownType);
    system->SetNetworkType(test.ownType);
    QZSession session(*system, ++sessionId, ZenString("single"), std::vector<uint32_t>{7}, 1);
    EXPECT_EQ(session.UseRelay(), test.relay);
  }
  // Going direct in the first two cases came from the table alone; the peer was never recorded as
  // reachable.
  EXPECT_FALSE(system->GetSTUNManager().IsDirectlyReachable(7));
}

// Needs no fixture, since the function is static and depends only on its three arguments.
TEST(QZSessionDirectPath, TableAsATable) {
  struct Case {
    uint32_t mode, own, peer;
    bool direct;
  };
  // Rows read mode, own type, peer type, result. Modes 2 and 3 refuse even the pair 0 and 0 that
  // mode 0 accepts. In modes 0 and 1 a high type on either side is enough to refuse: own 4 with
  // peer 0, or own 0 with peer 5.
  const Case cases[] = {
      {0, 0, 0, true},  {0, 3, 3, true},  {1, 2, 1, true},  {0, 4, 0, false}, {1, 0, 5, false},
      {2, 0, 0, false}, {2, 3, 3, false}, {3, 0, 0, false}, {0, 6, 0, false}, {0, 0, 6, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(QZSession::HasDirectPath(test.mode, test.own, test.peer), test.direct)
        << test.mode << "/" << test.own << "/" << test.peer;
  }
}
