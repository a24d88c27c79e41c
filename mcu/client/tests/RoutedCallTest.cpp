// A call between two client cores routed by the session server double: the facade of this process logs in as
// "user", call_peer (a facade in a process of its own, the session-server client being process-wide) as "peer".
#include "FakeSessionServer.h"
#include "InOrder.h"
#include "TestSupport.h"
#include "VisioClient.h"
#include "VisioFormat.h"
#include "WhiteboardHostProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeAccount;
using testing_support::FakeCall;
using testing_support::FakeSessionServer;
using testing_support::FakeSessionUser;
using testing_support::inOrder;
using testing_support::waitUntil;

// Generous for sanitised builds on a loaded machine; passing tests never wait it out.
constexpr std::chrono::milliseconds kPatience{60000};

FakeAccount accountOf(const std::string& login, int32_t userId, const std::string& firstName) {
  FakeAccount account;
  account.login = login;
  account.password = login + "-pw";
  account.userId = userId;
  // Calls without the direct-path probe, which loopback peers of one host cannot answer.
  account.callRight = 3;
  account.profile = {"Test", firstName, "", "Physician", login + "@clinic.test", "+33 1 00 00 00 00", ""};
  return account;
}

class RoutedCallTest : public testing::Test {
 protected:
  static constexpr int32_t kUserId = 42;
  static constexpr int32_t kPeerId = 7;
  // The id of the session the test's one call creates.
  static constexpr int32_t kSessionId = 500;

  RoutedCallTest() {
    VisioClient::setFilterFactory(nullptr);
    server.setAccounts({accountOf("user", kUserId, "Ursula"), accountOf("peer", kPeerId, "Paula")});
    testing_support::FakeSessions sessions = server.sessions();
    sessions.audioCodec = "Speex";
    sessions.videoCodec = "XviD";
    sessions.nextSessionId = kSessionId;
    server.setSessions(sessions);
    for (const auto* folder : {&userFolder, &peerFolder}) {
      testing_support::writeFile(folder->path() / "RootCertificate.crt", testing_support::readFile(server.caFile()));
    }
  }

  ~RoutedCallTest() override {
    if (peer) peer->command("quit");
    VisioClient::destroyInstance();
  }

  // Reads the peer's lines until the one expected; false when it does not come.
  bool peerSays(const std::string& expected) {
    while (const std::optional<std::string> line = peer->readLine(kPatience)) {
      if (*line == expected) return true;
      ADD_FAILURE() << "the peer said \"" << *line << "\" before \"" << expected << "\"";
    }
    return false;
  }

  void startPeer() {
    peer = std::make_unique<consultation::WhiteboardHostProcess>(
        CALL_PEER, std::vector<std::string>{"--port", std::to_string(server.port()), "--folder", peerFolder.str(),
                                            "--login", "peer", "--password", "peer-pw"});
    ASSERT_TRUE(peerSays("contact user user@clinic.test"));
    ASSERT_TRUE(peerSays("logged in"));
  }

  void logInUser() {
    client.init();
    client.setDirectory(userFolder.str());
    client.setServer("127.0.0.1", server.port());
    client.setStunPort(0);
    client.setLocalMediaPort(0);
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.login("user", "user-pw"));
    std::vector<VisioContact> contacts;
    ASSERT_TRUE(client.getContacts(contacts));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].login, "peer");
    EXPECT_EQ(contacts[0].email, "peer@clinic.test");
  }

  // Waits for a client message of the type; those taken meanwhile are kept.
  std::shared_ptr<VisioMessage> waitForMessage(uint32_t type) {
    std::shared_ptr<VisioMessage> found;
    waitUntil(
        [&] {
          while (std::shared_ptr<VisioMessage> message = client.getMessage()) {
            taken.push_back(message->type);
            if (message->type == type && !found) found = message;
          }
          return found != nullptr;
        },
        kPatience);
    return found;
  }

  bool joinSession() {
    client.setVideoInputFormat(visio_format::kYV12);
    client.setVideoOutputFormat(12);
    client.setAudioInputFormat(visio_format::kPcm);
    client.setAudioOutputFormat(visio_format::kPcm);
    client.setAudioInputRate(16000);
    client.setAudioOutputRate(16000);
    return client.joinQZLib();
  }

  // The codes of the calls the account made, in order.
  std::vector<uint8_t> callsOf(const std::string& login) const {
    std::vector<uint8_t> codes;
    for (const FakeCall& call : server.calls()) {
      if (call.account == login) codes.push_back(call.code);
    }
    return codes;
  }

  // The members of the call's session as the server lists them: id, login and "+" when present.
  std::vector<std::string> membersListed() const {
    std::vector<std::string> listed;
    for (const FakeSessionUser& user : server.routedUsers(kSessionId).value_or(std::vector<FakeSessionUser>{}))
      listed.push_back(std::to_string(user.id) + " " + user.login + (user.present ? "+" : "-"));
    return listed;
  }
  static std::vector<std::string> members(bool userPresent, bool peerPresent) {
    return {"42 user" + std::string(userPresent ? "+" : "-"), "7 peer" + std::string(peerPresent ? "+" : "-")};
  }

  FakeSessionServer server;
  testing_support::TemporaryDirectory userFolder;
  testing_support::TemporaryDirectory peerFolder;
  VisioClient& client = *VisioClient::getInstance();
  std::unique_ptr<consultation::WhiteboardHostProcess> peer;
  std::vector<uint32_t> taken;
};

constexpr uint8_t kCreateSession = 20;
constexpr uint8_t kJoinSession = 7;
constexpr uint8_t kExitSession = 8;
constexpr uint8_t kCloseSession = 21;

// The callee's join is what tells the caller to join: the session server's entering-session of the callee.
TEST_F(RoutedCallTest, TheUserCallsThePeerWhoAnswersThenTheUserHangsUp) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(logInUser());

  ASSERT_TRUE(client.callUser("peer"));
  ASSERT_TRUE(peerSays("incoming user user@clinic.test"));
  EXPECT_EQ(membersListed(), members(true, false));
  ASSERT_TRUE(peer->command("answer"));
  ASSERT_TRUE(peerSays("joined"));
  ASSERT_TRUE(waitForMessage(kSessionReady));
  EXPECT_EQ(client.getParticipantCount(), 1);
  ASSERT_TRUE(joinSession());
  EXPECT_EQ(membersListed(), members(true, true));

  ASSERT_TRUE(client.hangUp(false));
  ASSERT_TRUE(peerSays("ended"));
  EXPECT_TRUE(waitForMessage(kCallEnded));
  EXPECT_EQ(membersListed(), members(false, true));

  EXPECT_TRUE(inOrder(callsOf("user"), {kCreateSession, kJoinSession, kExitSession}))
      << testing::PrintToString(callsOf("user"));
  const std::vector<uint8_t> peerCalls = callsOf("peer");
  EXPECT_TRUE(inOrder(peerCalls, {kJoinSession})) << testing::PrintToString(peerCalls);
  EXPECT_EQ(std::count(peerCalls.begin(), peerCalls.end(), kCreateSession), 0);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), kIncomingCall), 0);
  ASSERT_TRUE(peer->command("quit"));
  EXPECT_TRUE(peerSays("bye"));
  // Once the peer has ended, a command fails instead of ending this program: the teardown sends one more.
  EXPECT_TRUE(waitUntil([&] { return !peer->command("quit"); }, kPatience, std::chrono::milliseconds(10)));
}

TEST_F(RoutedCallTest, ThePeerCallsTheUserWhoAnswersThenThePeerHangsUp) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(logInUser());

  ASSERT_TRUE(peer->command("call user"));
  ASSERT_TRUE(peerSays("called"));
  const auto incoming = std::dynamic_pointer_cast<ContactMessage>(waitForMessage(kIncomingCall));
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->contact.login, "peer");
  EXPECT_EQ(incoming->contact.email, "peer@clinic.test");
  ASSERT_TRUE(joinSession());
  ASSERT_TRUE(peerSays("ready"));
  ASSERT_TRUE(peer->command("answer"));
  ASSERT_TRUE(peerSays("joined"));
  EXPECT_EQ(membersListed(), (std::vector<std::string>{"7 peer+", "42 user+"}));

  ASSERT_TRUE(peer->command("hangup"));
  ASSERT_TRUE(peerSays("hung up"));
  EXPECT_TRUE(waitForMessage(kCallEnded));
  EXPECT_EQ(membersListed(), (std::vector<std::string>{"7 peer-", "42 user+"}));
  EXPECT_TRUE(inOrder(callsOf("peer"), {kCreateSession, kJoinSession, kExitSession}))
      << testing::PrintToString(callsOf("peer"));
  EXPECT_TRUE(inOrder(callsOf("user"), {kJoinSession})) << testing::PrintToString(callsOf("user"));
}

// A peer that dies in the call drops its connection: the server counts it as leaving, and the user's call ends.
TEST_F(RoutedCallTest, APeerWhoseConnectionDropsInTheCallEndsIt) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(logInUser());
  ASSERT_TRUE(client.callUser("peer"));
  ASSERT_TRUE(peerSays("incoming user user@clinic.test"));
  ASSERT_TRUE(peer->command("answer"));
  ASSERT_TRUE(peerSays("joined"));
  ASSERT_TRUE(waitForMessage(kSessionReady));
  ASSERT_TRUE(joinSession());

  peer.reset();
  EXPECT_TRUE(waitForMessage(kCallEnded));
  EXPECT_EQ(membersListed(), members(true, false));
  const std::vector<uint8_t> peerCalls = callsOf("peer");
  EXPECT_EQ(std::count(peerCalls.begin(), peerCalls.end(), kExitSession), 0);
}

// A call hung up before anyone answered is closed, and the callee's ringing ends.
TEST_F(RoutedCallTest, ACallClosedBeforeTheAnswerEndsTheCalleesRinging) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(logInUser());

  ASSERT_TRUE(client.callUser("peer"));
  ASSERT_TRUE(peerSays("incoming user user@clinic.test"));
  ASSERT_TRUE(client.hangUp(false));
  ASSERT_TRUE(peerSays("ended"));
  EXPECT_TRUE(inOrder(callsOf("user"), {kCreateSession, kCloseSession})) << testing::PrintToString(callsOf("user"));
  EXPECT_EQ(membersListed(), members(false, false));
}

}  // namespace
