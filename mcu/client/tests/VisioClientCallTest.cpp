/*
 * Checks how the client core and the facade over it turn session events into queued messages,
 * presence counts and requests to the session server, which a test double plays. The core tests
 * log in during SetUp, then either make the double act or hand the core an event directly through
 * update(). They read the outcome from the message queue, the participant count and the calls the
 * double recorded. Reading the queue empties it, so a check sees what came since the previous
 * read, whereas the call counts add up over a test. The facade tests work on a singleton, which
 * TearDown destroys so that the next test gets a new one.
 */
#include "LogCapture.h"
#include "QZSession.h"
#include "QZSessionManager.h"
#include "SessionGlueFixture.h"
#include "VisioClient.h"
#include "VisioClientError.h"
#include "ZenCollection.h"
#include "ZenInt4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeCall;
using testing_support::FakeReply;
using testing_support::FakeSessionUser;
using testing_support::LogCapture;
using testing_support::makeList;
using testing_support::waitUntil;

// Tags to hand to core->update() directly, in place of the session manager raising the event.
constexpr unsigned char kEnteredTag = QZSessionManager::kUserEnteredEvent;
constexpr unsigned char kLeftTag = QZSessionManager::kUserLeftEvent;
constexpr unsigned char kCreatedTag = QZSessionManager::kSessionAddedEvent;
constexpr unsigned char kClosedTag = QZSessionManager::kSessionClosedEvent;
constexpr unsigned char kTimeoutTag = QZSessionManager::kCallTimeoutEvent;
// The session server's notifications of a new and a closed session.
constexpr uint8_t kSessionClosedNotification = 7;

// A status of 2 makes a contact one who can keep a group call alive; with 1 he does not, as the
// leaving test shows.
testing_support::FakeContact contactOf(int32_t id, const std::string& login, int32_t status,
                                       const std::string& firstName = "") {
  testing_support::FakeContact contact;
  contact.id = id;
  contact.login = login;
  contact.status = status;
  contact.firstName = firstName;
  contact.lastName = "Doe";
  return contact;
}

// Logged in as alice, whose folder lists bob (state 2), carol (state 1) and dan (state 2); sessions use Speex.
class VisioClientCallTest : public SessionGlueTest {
 protected:
  // The book, the account's right and the session plan are set before logIn(), so that the login
  // already meets them.
  void SetUp() override {
    testing_support::FakeContactBook book;
    book.folders = {{1, "Team", {11, 12, 13}}};
    book.contacts = {contactOf(11, "bob", 2, "Bob"), contactOf(12, "carol", 1, "Carol"),
                     contactOf(13, "dan", 2, "Dan")};
    server.setContactBook(book);
    testing_support::FakeAccount account = server.account();
    account.callRight = 3;  // may call whatever the contacts
    server.setAccount(account);
    // Starts from the double's own settings, so that the codec is the one thing changed.
    plan = server.sessions();
    plan.audioCodec = "Speex";
    server.setSessions(plan);
    logIn();
  }

  // The ASSERT macros need a void function, and a failure returns from this helper alone, not from
  // the test that called it. What the login queued is dropped, so a test starts with an empty
  // queue.
  void logIn() {
    ASSERT_TRUE(core->startQZLib());
    ASSERT_TRUE(core->connectQZLib("alice", "secret"));
    takeMessages();
  }

  // Takes messages until getMessage() gives null, in the order they were queued.
  std::vector<std::shared_ptr<VisioMessage>> takeMessages() {
    std::vector<std::shared_ptr<VisioMessage>> taken;
    while (std::shared_ptr<VisioMessage> message = core->getMessage()) taken.push_back(message);
    return taken;
  }

  // Empties the queue as well: a poll that needs the whole list has to collect the types across
  // its rounds.
  std::vector<uint32_t> messageTypes() {
    std::vector<uint32_t> types;
    for (const auto& message : takeMessages()) types.push_back(message->type);
    return types;
  }

  // The count runs over the calls recorded so far, not since the last check. Tests therefore
  // compare with an earlier count or expect the running total.
  size_t callsOf(uint8_t code) const {
    const std::vector<FakeCall> calls = server.calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [code](const FakeCall& call) { return call.code == code; }));
  }

  // A session another user made known, in the manager's table once the notification arrived.
  std::shared_ptr<QZSession> announce(uint32_t id, const std::string& creator, bool group) {
    // A function that returns a value cannot use ASSERT, so a time-out marks the test as failed
    // and gives null back.
    server.announceSession({.id = static_cast<int32_t>(id), .name = creator, .relay = group, .video = true});
    std::shared_ptr<QZSession> session;
    // The assignment inside the condition keeps the very session that ended the wait.
    EXPECT_TRUE(waitUntil([&] { return (session = system->GetSessionManager().GetSession(id)) != nullptr; }));
    return session;
  }

  // A session another user made known, once the client has told its incoming call: the manager raises its event
  // only after the session is in its table. Whatever the client told meanwhile is taken too.
  std::shared_ptr<QZSession> announceCall(uint32_t id, const std::string& creator, bool group) {
    std::shared_ptr<QZSession> session = announce(id, creator, group);
    EXPECT_TRUE(waitUntil([&] {
      // Each round drains the queue, so a test that follows with messageTypes() does not find the
      // incoming call again.
      const std::vector<uint32_t> types = messageTypes();
      return std::find(types.begin(), types.end(), kIncomingCall) != types.end();
    }));
    return session;
  }

  // The record lives on this stack frame, so it is good for the duration of update() only. The
  // double is not told, and its user list stays as setUsers() left it.
  void userEvent(unsigned char tag, uint32_t sessionId, uint32_t userId) {
    QZSessionManager::SessionUser user{sessionId, userId};
    core->update(tag, &user);
  }

  // The list is kept in the plan, so later changes to other settings send it along.
  void setUsers(std::vector<FakeSessionUser> users) {
    plan.users = std::move(users);
    server.setSessions(plan);
  }

  // The settings last given to the double. A test changes a field here and must pass the whole to
  // setSessions() for it to count.
  testing_support::FakeSessions plan;
};

// One request for the list at login, then a message for a session announced later: the second part
// shows that the core is listening by then.
TEST_F(VisioClientCallTest, LoginListensToTheSessionsAfterLoadingThem) {
  EXPECT_EQ(callsOf(QZSessionManager::kGetSessionsCall), 1u);
  EXPECT_TRUE(system->GetSessionManager().IsLoaded());
  announce(700, "bob", false);
  ASSERT_TRUE(waitUntil([&] { return !messageTypes().empty(); }));
}

TEST_F(VisioClientCallTest, ACallCreatesOneSessionForTheDistinctUsersInOrder) {
  // No invited user enters on his own, so the readiness expected below comes from the creation
  // itself.
  plan.enterAfterCreate = false;
  server.setSessions(plan);
  ASSERT_TRUE(core->callQZLib({"carol", "bob", "carol"}));
  const auto created = server.waitForCall(QZSessionManager::kCreateSessionCall);
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->arguments);
  // carol, bob, carol become the ids 12, 11: the repeated name is dropped and the order of first
  // appearance is kept, not the order of the ids.
  EXPECT_EQ(created->arguments->toString(), "{ alice, { 12, 11 }, true, true, true }");
  // The temporary folder was made, filled and deleted again.
  EXPECT_EQ(callsOf(QZContactManager::kCreateDirectoryCall), 1u);
  // Three inserts for the three names given, the repeated one included; the session's own list has
  // two ids.
  EXPECT_EQ(callsOf(QZContactRep::kInsertContactCall), 3u);
  EXPECT_EQ(callsOf(QZContactManager::kDeleteDirectoryCall), 1u);
  EXPECT_FALSE(system->GetContactManager().GetDirectory("ZentaviaMobileTemp"));
  // A group session of ours is ready as soon as it exists.
  EXPECT_EQ(messageTypes(), std::vector<uint32_t>{kSessionReady});

  // A second call while the first one's session is current.
  EXPECT_FALSE(core->callQZLib({"dan"}));
  // A refused call answers false and puts its reason in the queue. The creation count staying at 1
  // shows that the server was not asked.
  EXPECT_EQ(errorCode(core->getMessage()), VISIO_ERROR_ALREADY_IN_SESSION);
  EXPECT_EQ(callsOf(QZSessionManager::kCreateSessionCall), 1u);

  LogCapture log;
  EXPECT_FALSE(core->callQZLib({}));
  EXPECT_TRUE(log.contains("No specified users to call"));
}

TEST_F(VisioClientCallTest, CallFailuresGiveTheirErrors) {
  struct Case {
    const char* name;
    int32_t callRight;
    bool refuse;
    bool serverLost;
    // What errorCode() gives when the queue holds no message, as in the last row.
    uint32_t error;  // UINT32_MAX: none
  };
  const Case cases[] = {
      {"account may not call", 0, false, false, VISIO_ERROR_USER_CANT_CALL},
      {"server refuses the session", 3, true, false, VISIO_ERROR_CREATE_SESSION},
      {"server lost", 3, false, true, UINT32_MAX},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::FakeAccount account = server.account();
    account.callRight = test.callRight;
    server.setAccount(account);
    // Replaced for each row, so the refusal of one row does not carry over. The rows that do not
    // refuse should not get this far, which the creation count below checks.
    server.setHandler(QZSessionManager::kCreateSessionCall, [refuse = test.refuse](const FakeCall&) {
      return refuse ? FakeReply::refused(3) : FakeReply::none();
    });
    // The account was changed on the double, so the core logs out, stops and logs in anew to work
    // with the changed right.
    ASSERT_TRUE(core->logoutQZLib());
    ASSERT_TRUE(core->stopQZLib());
    logIn();
    if (test.serverLost) {
      // The loss is told to the core without closing the connection, and its messages are dropped,
      // so what is read below stems from the call alone.
      core->update(kLostTag, nullptr);
      takeMessages();
    }
    // Taken before the call because earlier rows may have added to it. Only the refused row adds
    // one; the other two fail before a request is sent.
    const size_t creations = callsOf(QZSessionManager::kCreateSessionCall);
    EXPECT_FALSE(core->callQZLib({"bob"}));
    EXPECT_EQ(errorCode(core->getMessage()), test.error);
    // The first read took the error, if there was one, so a second message here would mean the
    // failure was reported twice.
    EXPECT_FALSE(core->getMessage());
    EXPECT_EQ(callsOf(QZSessionManager::kCreateSessionCall), creations + (test.refuse ? 1 : 0));
  }
}

TEST_F(VisioClientCallTest, HangingUpClosesASessionNobodyJoinedAndLeavesOneJoined) {
  // Not in a session: nothing to do.
  EXPECT_TRUE(core->hangUp());
  EXPECT_EQ(callsOf(QZSessionManager::kCloseSessionCall), 0u);

  // The double keeps bob out, which leaves a session that we alone know.
  plan.enterAfterCreate = false;
  server.setSessions(plan);
  ASSERT_TRUE(core->callQZLib({"bob"}));
  // Sets the core's own flag although no peer is there: hanging up must clear it and still close
  // the session instead of leaving it.
  core->setJoinedSession(true);
  EXPECT_TRUE(core->hangUp());
  EXPECT_FALSE(core->isJoinedSession());
  EXPECT_TRUE(server.waitForCall(QZSessionManager::kCloseSessionCall));
  EXPECT_EQ(callsOf(QZSession::kExitCall), 0u);
  // The closing takes effect some time after hangUp() returns, and a new call is refused while a
  // session is current, so the second half has to wait.
  ASSERT_TRUE(waitUntil([&] { return !system->GetSessionManager().HasCurrentSession(); }));
  takeMessages();

  plan.enterAfterCreate = true;
  server.setSessions(plan);
  ASSERT_TRUE(core->callQZLib({"bob"}));
  // Joining before bob is in would test the first half again: it is his presence that makes the
  // hang-up an exit.
  ASSERT_TRUE(waitUntil([&] { return system->GetSessionManager().HasPeerJoined(); }));
  ASSERT_TRUE(system->GetSessionManager().JoinSession());
  EXPECT_TRUE(core->hangUp());
  EXPECT_TRUE(server.waitForCall(QZSession::kExitCall));
  // Still the one close of the first half: the second hang-up sent an exit and no close.
  EXPECT_EQ(callsOf(QZSessionManager::kCloseSessionCall), 1u);
}

// Hanging up fails without a server, yet the joined flag is cleared all the same, and the logout
// sends no disconnect.
TEST_F(VisioClientCallTest, AfterTheServerIsLostHangUpAndLogoutAnswerFalse) {
  core->setJoinedSession(true);
  core->update(kLostTag, nullptr);
  takeMessages();
  EXPECT_FALSE(core->hangUp());
  EXPECT_FALSE(core->isJoinedSession());
  EXPECT_FALSE(core->logoutQZLib());
  EXPECT_EQ(callsOf(QZSystem::kDisconnectCall), 0u);
}

TEST_F(VisioClientCallTest, ThePeerEnteringOurOneToOneSessionMakesItReadyUntilJoined) {
  ASSERT_TRUE(core->callQZLib({"bob"}));
  // The double has bob enter: the session's properties load and the session is ready.
  std::vector<uint32_t> types;
  // Types are collected over the rounds, because each round empties the queue.
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<uint32_t> more = messageTypes();
    types.insert(types.end(), more.begin(), more.end());
    return !types.empty();
  }));
  EXPECT_EQ(types, std::vector<uint32_t>{kSessionReady});
  EXPECT_EQ(core->getParticipantCount(), 1);
  const auto session =
      system->GetSessionManager().GetActiveSession() ? system->GetSessionManager().GetActiveSession() : nullptr;
  (void)session;

  uint32_t id = 0;
  // The id the double gave the session is read from the codec request, whose first argument it is.
  // The last such request wins, and 0 means there was none.
  for (const FakeCall& call : server.calls()) {
    if (call.code == QZSession::kGetCodecsCall)
      id = static_cast<uint32_t>(call.arguments->getAs<ZenInt4>(0)->getValue());
  }
  ASSERT_NE(id, 0u);
  struct Case {
    const char* name;
    uint32_t sessionId;
    uint32_t userId;
    bool joined;
    std::vector<uint32_t> types;
    // The count after the row. It runs on from row to row: bob is already counted, so 1; dan makes
    // 2; user 99 makes 3 though he is no contact; the last two rows name no known session, so
    // carol is not added.
    uint8_t present;
  };
  const Case cases[] = {
      {"again before the join", id, 11, false, {kSessionReady}, 1},
      {"after the join", id, 13, true, {}, 2},
      {"a user who is no contact", id, 99, false, {}, 3},
      {"no session id", 0, 12, false, {}, 3},
      {"an unknown session", 4242, 12, false, {}, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Once joined, a further user entering is counted but no longer announces the session as
    // ready.
    core->setJoinedSession(test.joined);
    userEvent(kEnteredTag, test.sessionId, test.userId);
    EXPECT_EQ(messageTypes(), test.types);
    EXPECT_EQ(core->getParticipantCount(), test.present);
  }
}

TEST_F(VisioClientCallTest, AUserLeavingEndsTheCallWhenNoReachableContactRemains) {
  // Waiting for the incoming call here keeps its message out of the list checked after the
  // leaving.
  const uint32_t oneToOne = announceCall(801, "bob", false)->GetId();
  core->setPresence(11, true);
  // In a one-to-one session the peer's leaving is enough to end the call.
  userEvent(kLeftTag, oneToOne, 11);
  EXPECT_EQ(messageTypes(), std::vector<uint32_t>{kCallEnded});
  EXPECT_EQ(core->getParticipantCount(), 0);

  struct Case {
    const char* name;
    std::vector<FakeSessionUser> users;
    bool ends;
  };
  // Bob, who leaves, is still in each list and has state 2, but must not count as remaining: with
  // him the second and third rows would not end. Dan, state 2, keeps the first call alive; carol
  // with state 1 and the unknown zed do not.
  const Case cases[] = {
      {"another contact remains", {{11, "bob", true}, {12, "carol", true}, {13, "dan", true}}, false},
      {"only a contact of state 1 remains", {{11, "bob", true}, {12, "carol", true}}, true},
      {"only a user who is no contact remains", {{11, "bob", true}, {99, "zed", true}}, true},
  };
  // Each row gets its own session, since the end of a call is reported once per session.
  uint32_t id = 810;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    setUsers({{11, "bob", true}});
    const std::shared_ptr<QZSession> group = announceCall(++id, "bob", true);
    group->GetUsers();  // loaded before the list changes: the leaving asks again
    setUsers(test.users);
    userEvent(kLeftTag, id, 11);
    EXPECT_EQ(messageTypes(), test.ends ? std::vector<uint32_t>{kCallEnded} : std::vector<uint32_t>{});
  }
}

TEST_F(VisioClientCallTest, AnIncomingCallGivesTheCallersRecord) {
  struct Case {
    const char* name;
    std::string creator;
    std::vector<FakeSessionUser> users;
    std::string login;
    std::string name_;
    int32_t status;
    // Users flagged true count, and so does the caller if he is listed, even when flagged false.
    // The first row gives bob and carol, 2; the second zed alone, 1; in the third yan is not in
    // the list, which leaves carol, 1.
    uint8_t present;
  };
  const Case cases[] = {
      // The contact's profile is asked for again: the double answers with the account's texts.
      {"the caller is a contact", "bob", {{11, "bob", false}, {12, "carol", true}}, "bob", "Alice Martin", 2, 2},
      {"the caller is one of the users",
       "zed",
       {{99, "zed", false}, {12, "carol", false}},
       "zed",
       "Alice Martin",
       -1,
       1},
      {"the caller is neither", "yan", {{12, "carol", true}}, "yan", "yan", -1, 1},
  };
  uint32_t id = 900;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    setUsers(test.users);
    // A leftover from an earlier call: the expected counts hold only if the incoming call clears
    // it.
    core->setPresence(77, true);
    announce(++id, test.creator, false);
    std::shared_ptr<VisioMessage> message;
    ASSERT_TRUE(waitUntil([&] { return (message = core->getMessage()) != nullptr; }));
    const auto caller = std::dynamic_pointer_cast<ContactMessage>(message);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->type, kIncomingCall);
    EXPECT_EQ(caller->contact.login, test.login);
    EXPECT_EQ(caller->contact.name, test.name_);
    // The state from the folder for a contact, -1 for a caller who is none.
    EXPECT_EQ(caller->contact.status, test.status);
    EXPECT_EQ(core->getParticipantCount(), test.present);
    EXPECT_FALSE(core->getMessage());
  }
  // The last incoming call is the one to join.
  ASSERT_TRUE(system->GetSessionManager().JoinSession());
  const auto joined = server.waitForCall(QZSession::kJoinCall);
  ASSERT_TRUE(joined);
  // Three rows from 900 on, so this is 903.
  EXPECT_EQ(joined->arguments->getAs<ZenInt4>(0)->getValue(), static_cast<int32_t>(id));

  // While in a session, another incoming call is not reported and leaves the presence table alone.
  const uint8_t present = core->getParticipantCount();
  announce(++id, "bob", false);
  // announce() returns once the session is in the table, which may be before the core has heard of
  // it. Handing the event in directly makes sure that the core has dealt with it at least once
  // before the queue is checked.
  userEvent(kCreatedTag, id, 0);  // a second look changes nothing either
  EXPECT_TRUE(messageTypes().empty());
  EXPECT_EQ(core->getParticipantCount(), present);
}

TEST_F(VisioClientCallTest, TheEndOfACallIsReportedOncePerSession) {
  // Closed by the server: the manager tells it twice for a session it knows.
  announceCall(950, "bob", false);
  core->setPresence(11, true);
  server.pushNotification(kSessionClosedNotification, *makeList(ZenInt4(950)));
  // The session leaving the table shows that the notification has been worked through.
  ASSERT_TRUE(waitUntil([&] { return !system->GetSessionManager().GetSession(950); }));
  EXPECT_EQ(messageTypes(), std::vector<uint32_t>{kCallEnded});
  EXPECT_EQ(core->getParticipantCount(), 0);

  // The peer left first, then the session closed.
  announceCall(951, "bob", false);
  userEvent(kLeftTag, 951, 11);
  // Same id as the leaving just before, so the close adds no second message.
  core->update(kClosedTag, idAsData(951));
  EXPECT_EQ(messageTypes(), std::vector<uint32_t>{kCallEnded});

  // Events without a session id report each time.
  core->setPresence(12, true);
  core->update(kClosedTag, idAsData(0));
  core->update(kClosedTag, idAsData(0));
  core->update(kTimeoutTag, nullptr);
  // Two closes with id 0 and one time-out give three messages, as there is no id by which to tell
  // a repeat.
  EXPECT_EQ(messageTypes(), (std::vector<uint32_t>{kCallEnded, kCallEnded, kCallEnded}));
  EXPECT_EQ(core->getParticipantCount(), 0);

  // A session of ours closing reports nothing: its end is our hang-up's or its peer's leaving.
  plan.enterAfterCreate = false;
  server.setSessions(plan);
  ASSERT_TRUE(core->callQZLib({"bob"}));
  takeMessages();
  // The plan is the test's own copy, so nextSessionId still holds the id that the first session
  // created here received.
  const auto ours = system->GetSessionManager().GetSession(static_cast<uint32_t>(plan.nextSessionId));
  ASSERT_TRUE(ours);
  // Tells a session of ours from an announced one; without this the silence below would prove
  // nothing about our own.
  ASSERT_FALSE(ours->IsServerListed());
  core->update(kClosedTag, idAsData(ours->GetId()));
  EXPECT_TRUE(messageTypes().empty());
}

// The facade's session operations.
class VisioClientFacadeSessionTest : public ::testing::Test {
 protected:
  // The filter factory has to be in place before the instance is made. The double's CA is written
  // to the client's directory before any test connects.
  void SetUp() override {
    VisioClient::setFilterFactory([] { return std::make_unique<FakeNetworkFilter>(); });
    client = VisioClient::getInstance();
    client->init();
    testing_support::writeFile(folder.path() / "RootCertificate.crt", testing_support::readFile(server.caFile()));
    client->setDirectory(folder.str());
    client->setServer("127.0.0.1", server.port());
    client->setStunPort(0);
    client->setLocalMediaPort(0);
  }
  // Stops the client while the double and the folder still exist, and resets the factory so that
  // other tests do not inherit the fake filter.
  void TearDown() override {
    client->stopQZLib();
    VisioClient::destroyInstance();
    VisioClient::setFilterFactory(nullptr);
  }

  testing_support::FakeSessionServer server;
  testing_support::TemporaryDirectory folder;
  // Not owned: it points to the singleton, and destroyInstance() leaves it dangling.
  VisioClient* client = nullptr;
};

// Without connect() there is no session thread: the login queues its error, hanging up succeeds as
// there is nothing to leave, and disconnecting fails. None of it reaches the server.
TEST_F(VisioClientFacadeSessionTest, WithoutLoginNothingToLeave) {
  EXPECT_FALSE(client->login("alice", "secret"));
  EXPECT_EQ(errorCode(client->getMessage()), VISIO_ERROR_THREAD_NOT_STARTED);
  EXPECT_FALSE(client->isLoggedIn());
  EXPECT_TRUE(client->hangUp(false));
  EXPECT_FALSE(client->disconnect(false));
  EXPECT_TRUE(server.calls().empty());
}

TEST_F(VisioClientFacadeSessionTest, ConnectLoginCallAndDisconnect) {
  ASSERT_TRUE(client->connect());
  // The double counts a connection once its side of the handshake ends, which may come after ours.
  ASSERT_TRUE(server.waitForConnections(1));
  EXPECT_TRUE(client->connect());  // the thread runs: nothing more
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_TRUE(server.calls().empty());

  ASSERT_TRUE(client->login("alice", "secret"));
  EXPECT_TRUE(client->isLoggedIn());
  std::vector<VisioContact> contacts;
  EXPECT_FALSE(client->getContacts(contacts));  // the double's book has no folder

  EXPECT_FALSE(client->login("alice", "wrong"));  // logs out first, then is refused
  EXPECT_FALSE(client->isLoggedIn());
  EXPECT_TRUE(server.waitForCall(QZSystem::kDisconnectCall));

  ASSERT_TRUE(client->login("alice", "secret"));
  EXPECT_FALSE(client->callUsers({}));
  EXPECT_TRUE(client->hangUp(false));
  EXPECT_TRUE(client->disconnect(false));
  EXPECT_FALSE(client->isLoggedIn());
  // The second disconnect: the first was sent when the login with the wrong password logged out.
  EXPECT_TRUE(server.waitForCall(QZSystem::kDisconnectCall, 2));
  EXPECT_TRUE(client->stopQZLib());
}


// The core is never started here. What has nothing to undo answers true, what needs a server
// answers false, and no message is queued.
TEST(VisioClientWithoutSessionSystemTest, SessionOperationsAnswerWithoutOne) {
  VisioClientPrivate core(std::make_unique<FakeNetworkFilter>());
  std::vector<VisioContact> contacts;
  EXPECT_FALSE(core.getContacts(contacts));
  EXPECT_FALSE(core.callQZLib({"bob"}));
  EXPECT_TRUE(core.hangUp());
  EXPECT_FALSE(core.connectQZLib("alice", "secret"));
  EXPECT_FALSE(core.logoutQZLib());
  EXPECT_TRUE(core.stopQZLib());
  EXPECT_FALSE(core.getMessage());
}

TEST_F(VisioClientFacadeSessionTest, DestroyingTheFacadeLogsOut) {
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(client->login("alice", "secret"));
  VisioClient::destroyInstance();
  EXPECT_TRUE(server.waitForCall(QZSystem::kDisconnectCall));
  // The old pointer is gone with the instance, and TearDown still calls through client.
  client = VisioClient::getInstance();
}

}  // namespace
