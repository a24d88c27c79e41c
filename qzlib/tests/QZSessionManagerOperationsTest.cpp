/*
 * Drives the client side of the session manager against a scripted server double: creating,
 * joining, leaving and closing a session, and deciding whether a call may be placed. A test logs
 * in through the fixture, calls the manager, then compares the calls the double received, the
 * events raised and the manager's own state. Events are recorded as text, the code first and then
 * the ids, so "6:500" is event 6 for session 500. Tests of the time-out install the fake clock
 * before logging in and move it by hand, so periods of 30 or 300 seconds pass at once.
 */
#include "FakeClock.h"
#include "QZSessionManagerTestSupport.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qz_test;
using namespace std::chrono_literals;

namespace {

class QZSessionManagerOperationsTest : public QZSessionManagerFixture {
 protected:
  // Returns once the session thread has run two more passes of its loop, timers included.
  void sessionPasses() {
    // The second handler is posted only after the first has run. The first may still fall into a
    // pass that began before the clock was moved, so one alone would not show that the due timers
    // had their turn.
    for (int pass = 0; pass < 2; ++pass) {
      std::atomic<bool> polled{false};
      boost::asio::post(system->GetIOContext(), [&] { polled = true; });
      ASSERT_TRUE(waitUntil([&] { return polled.load(); }));
    }
  }

  // The last call of the code the double received.
  std::optional<FakeCall> lastCall(uint8_t code) {
    // A later match overwrites an earlier one. Without a match the result stays empty, so it must
    // hold a value before its arguments are read.
    std::optional<FakeCall> last;
    for (const FakeCall& call : server.calls()) {
      if (call.code == code) last = call;
    }
    return last;
  }

  // Connects, logs in with the call right and loads the contact folders of the book.
  void logIn(int32_t callRight, int mode = 2) {
    // The right is set on the double's account before the client connects, so that the login works
    // with it. Mode 2, the default, makes every contact need the relay; the test of direct paths
    // passes 0 instead.
    FakeAccount account = server.account();
    account.callRight = callRight;
    server.setAccount(account);
    system->Initialize(loopback(), server.port(), mode, clientContext.get());
    // An ASSERT that fails here returns only from this helper, and the calling test runs on.
    ASSERT_TRUE(system->start());
    system->Connect(account.login, account.password);
    manager().LoadDirectories();
  }
};

}  // namespace

TEST_F(QZSessionManagerOperationsTest, CreateSessionSendsTheFormOfItsCountAndTimesOutTheCall) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;
    uint32_t groupTimeout;
    std::string arguments;
    bool relayed;
    std::optional<std::chrono::seconds> timeout;  // nothing: never armed
  };
  // The number of ids picks the form. One id sends two items, is not relayed and times out after
  // 30 seconds although the group time-out is 300. Two or more ids send five items, are relayed
  // and take the group time-out, where 0 means that no timer is armed.
  const Case cases[] = {
      {"one user", {7}, 300, "{ alice, { 7 } }", false, 30s},
      {"two users", {7, 10}, 300, "{ alice, { 7, 10 }, true, false, true }", true, 300s},
      {"group without time-out", {7, 8, 10}, 0, "{ alice, { 7, 8, 10 }, true, false, true }", true, std::nullopt},
  };
  testing_support::ScopedFakeClock& clock = useFakeClock();
  withoutScriptedPushes();
  logIn(1);
  sessionManager().LoadSessions();
  // The double numbers the created sessions from 500, so the cases get 500, 501 and 502. The
  // counter moves on at the end of each pass to stay in step with it.
  int32_t sessionId = 500;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sessionManager().SetGroupCallTimeout(test.groupTimeout);
    EXPECT_TRUE(sessionManager().CreateSession("alice", true, false, test.ids));
    const auto call = lastCall(QZSessionManager::kCreateSessionCall);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->arguments->toString(), test.arguments);
    const std::shared_ptr<QZSession> created = sessionManager().GetSession(sessionId);
    ASSERT_TRUE(created);
    EXPECT_TRUE(sessionManager().HasCurrentSession());
    EXPECT_TRUE(sessionManager().IsInSession());
    EXPECT_FALSE(sessionManager().HasPeerJoined());
    EXPECT_EQ(created->IsRelayed(), test.relayed);
    EXPECT_FALSE(created->HasVideo());
    // A session made by this client is not marked as listed, unlike one that came from the
    // server's list or from its session-created notification.
    EXPECT_FALSE(created->IsServerListed());
    EXPECT_EQ(QZValueList::textOf(created->GetName()), "alice");
    // The invited contact is the one-to-one session's user, without a call; a group asks the server.
    const size_t usersCalls = callCount(QZSessionUsers::kGetUsersCall);
    created->GetUsers();
    EXPECT_EQ(callCount(QZSessionUsers::kGetUsersCall), usersCalls + (test.relayed ? 1 : 0));
    EXPECT_EQ(sessionEvents.take(), std::vector<std::string>{"6:" + std::to_string(sessionId)});

    // Event 16 once per period until the session goes; nothing at all without a time-out.
    const std::chrono::seconds period = test.timeout.value_or(600s);
    // Stopping one second short shows that the event is not early: for one user nothing at 29
    // seconds, the first event at 30 and the second at 60. The case without a time-out watches 600
    // seconds instead.
    clock->advance(period - 1s);
    sessionPasses();
    EXPECT_TRUE(sessionEvents.events().empty());
    clock->advance(1s);
    if (test.timeout) {
      ASSERT_TRUE(waitUntil([&] { return sessionEvents.count("16") == 1; }));
      clock->advance(period);
      ASSERT_TRUE(waitUntil([&] { return sessionEvents.count("16") == 2; }));
    } else {
      sessionPasses();
      EXPECT_TRUE(sessionEvents.events().empty());
    }
    // The server's notification, not a local call, ends the session here. One more period then
    // passes to show that the timer went with it: the count stays at 2, or at 0 where none was
    // armed.
    push(QZSessionManager::kSessionClosed, makeList(ZenInt4(sessionId)));
    ASSERT_TRUE(waitUntil([&] { return !sessionManager().HasCurrentSession(); }));
    clock->advance(period);
    sessionPasses();
    EXPECT_EQ(sessionEvents.count("16"), test.timeout ? 2u : 0u);
    sessionEvents.take();
    ++sessionId;
  }
}

TEST_F(QZSessionManagerOperationsTest, APeerEnteringStopsTheTimeOut) {
  testing_support::ScopedFakeClock& clock = useFakeClock();
  withoutScriptedPushes();
  logIn(1);
  sessionManager().LoadSessions();
  ASSERT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
  clock->advance(30s);
  ASSERT_TRUE(waitUntil([&] { return sessionEvents.count("16") == 1; }));
  // A user the session does not list still counts as the peer.
  push(QZSessionManager::kEnteringSession, makeList(ZenInt4(99), ZenInt4(500)));
  ASSERT_TRUE(waitUntil([&] { return sessionManager().HasPeerJoined(); }));
  // With a single invited user the period is 30 seconds, so a timer still running would have
  // raised event 16 again within these 60.
  clock->advance(60s);
  sessionPasses();
  EXPECT_EQ(sessionEvents.count("16"), 1u);
  EXPECT_EQ(sessionEvents.count("0:500/99"), 1u);
}

TEST_F(QZSessionManagerOperationsTest, CreateSessionSendsNothingWithoutUsersOrWhileInASession) {
  withoutScriptedPushes();
  logIn(1);
  sessionManager().LoadSessions();
  EXPECT_FALSE(sessionManager().CreateSession("alice", true, true, {}));
  EXPECT_EQ(callCount(QZSessionManager::kCreateSessionCall), 0u);

  // Joined to a listed session: in a session without a current one.
  server.setHandler(QZSessionManager::kGetSessionsCall, [](const FakeCall&) {
    return FakeReply::ok(listOf(itemList(ZenInt4(70)), itemList(ZenString("listed"))));
  });
  // A loaded manager does not ask for the list again, so it has to be stopped before the new
  // handler can supply session 70.
  sessionManager().Stop();
  sessionManager().LoadSessions();
  ASSERT_TRUE(sessionManager().GetSession(70)->Join());
  EXPECT_FALSE(sessionManager().CreateSession("alice", true, true, {7}));
  EXPECT_EQ(callCount(QZSessionManager::kCreateSessionCall), 0u);
  sessionManager().GetSession(70)->Exit();

  // More users than the call's array can count.
  const std::vector<std::shared_ptr<QZContact>> crowd(65536, manager().FindContactById(7));
  // One contact repeated 65536 times is one more than the 65535 a 16-bit count can hold. The
  // contacts are handed over directly, which skips the lookup by id. Session 70 was left before
  // this, so being in a session cannot be the reason for the refusal.
  EXPECT_FALSE(sessionManager()._createSession("alice", true, true, crowd));
  EXPECT_EQ(callCount(QZSessionManager::kCreateSessionCall), 0u);

  ASSERT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
  // With a current session already there the answer is true, yet nothing is sent: the count stays
  // at 1 and the last call still names user 7, not 8.
  EXPECT_TRUE(sessionManager().CreateSession("alice", true, true, {8}));
  EXPECT_EQ(callCount(QZSessionManager::kCreateSessionCall), 1u);
  EXPECT_EQ(lastCall(QZSessionManager::kCreateSessionCall)->arguments->toString(), "{ alice, { 7 } }");
}

TEST_F(QZSessionManagerOperationsTest, AContactThatCannotBeHadEndsTheCreationWithItsLogLine) {
  withoutScriptedPushes();
  logIn(1);
  sessionManager().LoadSessions();
  // 404 is unknown to the double: its insertion into "_temp_" is refused.
  EXPECT_FALSE(sessionManager().CreateSession("alice", true, true, {7, 404}));
  EXPECT_TRUE(log.contains("Unable to get contact, pointer NULL in CreateSession"));
  // Contact 7 alone would have been enough for a call, but one missing contact gives up the whole
  // creation before anything is sent.
  EXPECT_EQ(callCount(QZSessionManager::kCreateSessionCall), 0u);
  EXPECT_FALSE(sessionManager().HasCurrentSession());
  EXPECT_FALSE(sessionManager().IsInSession());
}

TEST_F(QZSessionManagerOperationsTest, ACreateReplyOfAnotherShapeSetsNothingUp) {
  struct Case {
    const char* name;
    FakeReply reply;
  };
  // A usable reply is accepted and has exactly two items with a number as the id. Each case breaks
  // one of these conditions and carries the id 80, so a session wrongly set up would be found
  // under it.
  const Case cases[] = {
      {"refused", FakeReply::refused(9, makeList(ZenInt4(80), ZenString("x")))},
      {"3 items", FakeReply::ok(makeList(ZenInt4(80), ZenString("x"), ZenInt4(1)))},
      {"1 item", FakeReply::ok(makeList(ZenInt4(80)))},
      {"id as text", FakeReply::ok(makeList(ZenString("80"), ZenString("x")))},
  };
  testing_support::ScopedFakeClock& clock = useFakeClock();
  withoutScriptedPushes();
  logIn(1);
  sessionManager().LoadSessions();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server.setHandler(QZSessionManager::kCreateSessionCall, [reply = test.reply](const FakeCall&) { return reply; });
    EXPECT_FALSE(sessionManager().CreateSession("alice", true, true, {7}));
    EXPECT_FALSE(sessionManager().HasCurrentSession());
    EXPECT_EQ(sessionManager().GetSession(80), nullptr);
  }
  // Thirty seconds is the period of a one-user session. Silence after it shows that none of the
  // failed creations left a timer armed.
  clock->advance(30s);
  sessionPasses();
  EXPECT_TRUE(sessionEvents.events().empty());
}

TEST_F(QZSessionManagerOperationsTest, ALostConnectionEndsTheCreationAndTheClosing) {
  // No book is loaded before the login, so the contact is built by hand and passed straight to the
  // inner method.
  const auto bob = std::make_shared<QZContact>(7, "bob", 0, 0);
  EXPECT_FALSE(sessionManager()._createSession("alice", true, true, {bob}));
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 1u);
  EXPECT_FALSE(sessionManager().HasCurrentSession());

  withoutScriptedPushes();
  logIn(1);
  ASSERT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
  system->Stop();
  sessionManager().CloseSession();
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 2u);
  // Closing only asks the server. The request could not be sent, so the current session stays.
  EXPECT_TRUE(sessionManager().HasCurrentSession());
}

TEST_F(QZSessionManagerOperationsTest, JoinTakesTheCurrentSessionFirstAndOnlyOnce) {
  withoutScriptedPushes();
  logIn(1);
  EXPECT_FALSE(sessionManager().JoinSession());
  loadListed({{41, "invited"}});
  system->GetSTUNManager().SetMediaPort(24516);

  sessionManager().SetSessionToJoin(sessionManager().GetSession(41));
  // Both candidates now exist, session 41 as the one to join and 500 as the current one. The join
  // call below carries 500, followed by the media port set above.
  ASSERT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
  sessionEvents.take();
  EXPECT_TRUE(sessionManager().JoinSession());
  EXPECT_EQ(lastCall(QZSession::kJoinCall)->arguments->toString(), "{ 500, 24516 }");
  EXPECT_EQ(sessionManager().GetActiveSession()->GetId(), 500u);
  EXPECT_EQ(sessionEvents.take(), std::vector<std::string>{"22"});

  EXPECT_FALSE(sessionManager().JoinSession());
  EXPECT_EQ(callCount(QZSession::kJoinCall), 1u);
  EXPECT_TRUE(sessionEvents.take().empty());

  // Refused: not joined, nothing raised.
  sessionManager().GetSession(500)->Exit();
  // Session 500 was left just before, so this attempt gets as far as the server and fails on its
  // refusal, not on being joined already.
  server.setHandler(QZSession::kJoinCall, [](const FakeCall&) { return FakeReply::refused(9); });
  EXPECT_FALSE(sessionManager().JoinSession());
  EXPECT_TRUE(sessionEvents.take().empty());
}

TEST_F(QZSessionManagerOperationsTest, JoinTakesTheSessionToJoinWithoutACurrentOne) {
  withoutScriptedPushes();
  logIn(1);
  loadListed({{41, "invited"}, {42, "other"}});
  // The second listed session is chosen, so a join that simply took the first one would be
  // noticed.
  sessionManager().SetSessionToJoin(sessionManager().GetSession(42));
  EXPECT_TRUE(sessionManager().JoinSession());
  EXPECT_EQ(sessionManager().GetActiveSession()->GetId(), 42u);
  EXPECT_TRUE(sessionManager().IsInSession());
  EXPECT_FALSE(sessionManager().HasCurrentSession());
}

TEST_F(QZSessionManagerOperationsTest, ExitRaisesItsEventBeforeTheExitCall) {
  withoutScriptedPushes();
  logIn(1);
  EXPECT_FALSE(sessionManager().ExitSession());
  EXPECT_TRUE(sessionEvents.events().empty());
  loadListed({{41, "invited"}});
  sessionManager().SetSessionToJoin(sessionManager().GetSession(41));
  ASSERT_TRUE(sessionManager().JoinSession());
  sessionEvents.take();
  // Left empty until the leaving event comes. The comparison with 0 below therefore fails both
  // when the exit call went out first and when the event was never raised.
  std::optional<size_t> exitCallsAtEvent;
  sessionEvents.action = [&](unsigned char code) {
    if (code == QZSessionManager::kLeavingEvent) exitCallsAtEvent = callCount(QZSession::kExitCall);
  };
  EXPECT_TRUE(sessionManager().ExitSession());
  EXPECT_EQ(exitCallsAtEvent, 0u);
  EXPECT_EQ(callCount(QZSession::kExitCall), 1u);
  EXPECT_EQ(sessionEvents.take(), std::vector<std::string>{"23"});
  EXPECT_EQ(sessionManager().GetActiveSession(), nullptr);
  EXPECT_FALSE(sessionManager().IsInSession());
}

TEST_F(QZSessionManagerOperationsTest, CloseAsksTheServerAndTheSessionClosedClearsTheCurrentSession) {
  testing_support::ScopedFakeClock& clock = useFakeClock();
  logIn(1);
  sessionManager().LoadSessions();
  sessionManager().CloseSession();
  EXPECT_EQ(callCount(QZSessionManager::kCloseSessionCall), 0u);

  // The scripted entering is switched off because it would stop the time-out, and the scripted
  // closing because it would clear the session before the state in between can be checked.
  FakeSessions plan = server.sessions();
  plan.closeAfterClose = false;
  plan.enterAfterCreate = false;
  server.setSessions(plan);
  ASSERT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
  sessionEvents.take();
  sessionManager().CloseSession();
  EXPECT_EQ(lastCall(QZSessionManager::kCloseSessionCall)->arguments->toString(), "{ 500 }");
  EXPECT_TRUE(sessionManager().HasCurrentSession());
  // The time-out is stopped.
  clock->advance(30s);
  sessionPasses();
  EXPECT_TRUE(sessionEvents.events().empty());

  // The double's scripted session-closed: event 7 from the notification, then again as the record goes.
  plan.closeAfterClose = true;
  server.setSessions(plan);
  sessionManager().CloseSession();
  ASSERT_TRUE(waitUntil([&] { return sessionEvents.count("7:500") == 2; }));
  EXPECT_FALSE(sessionManager().HasCurrentSession());
  // Without a current session the timer callback answers false.
  EXPECT_FALSE(sessionManager().onTimer());
  EXPECT_EQ(sessionManager().GetSession(500), nullptr);
}

TEST_F(QZSessionManagerOperationsTest, CheckDirectCallInRelayModeAsATruthTable) {
  FakeContactBook one;
  one.contacts = {numberedContact(7, "bob")};
  one.folders = {{1, "Friends", {7}}};
  FakeContactBook none;
  none.folders = {{1, "Friends", {}}};
  struct Book {
    const char* name;
    FakeContactBook book;
  };
  // Book order gives the columns of the table below and must match it. Rights 0 and 1 refuse
  // throughout, right 2 needs at least one contact, and right 3 allows the call even with an empty
  // folder.
  const Book books[] = {{"no contact", none}, {"one contact", one}, {"four contacts", sampleBook()}};
  // By call right, then by book: the answer in connection mode 2, where every contact needs the relay.
  const bool expected[4][3] = {
      {false, false, false},
      {false, false, false},
      {false, true, true},
      {true, true, true},
  };
  for (int32_t right = 0; right < 4; ++right) {
    for (size_t book = 0; book < 3; ++book) {
      SCOPED_TRACE(std::to_string(right) + ", " + books[book].name);
      // Both are stopped before the book is exchanged, so that the next login loads the new
      // contacts instead of keeping those of the previous pass.
      system->Stop();
      manager().Stop();
      server.setContactBook(books[book].book);
      logIn(right);
      EXPECT_EQ(sessionManager().CheckDirectCall(), expected[right][book]);
    }
  }
}

TEST_F(QZSessionManagerOperationsTest, DirectModeFollowsTheDirectPathTableForAContactWithoutAddresses) {
  struct Case {
    int32_t peerType;
    bool mayCall;
  };
  const Case cases[] = {{0, true}, {3, true}, {4, false}, {5, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.peerType);
    FakeContact bob;
    bob.id = 7;
    bob.login = "bob";
    bob.networkType = test.peerType;
    FakeContactBook book;
    book.contacts = {bob};
    book.folders = {{1, "Friends", {7}}};
    system->Stop();
    manager().Stop();
    server.setContactBook(book);
    // Right 1 refuses when the relay is needed, as the truth table above shows, so in mode 0 the
    // answer depends on the direct path alone. The client's own type is set to 1 after the login.
    logIn(1, 0);
    system->SetNetworkType(1);
    EXPECT_EQ(sessionManager().CheckDirectCall(), test.mayCall);
    EXPECT_EQ(sessionManager().NeedsRelay(manager().FindContactById(7)), !test.mayCall);
    // Without a contact the peer counts as type 5: no direct path.
    EXPECT_TRUE(sessionManager().NeedsRelay(nullptr));
  }
}
