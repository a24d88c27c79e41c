/*
 * Checks how the session manager builds its table of sessions from the server's list and keeps it
 * up to date from notifications. The first fixture scripts replies to the get-sessions call and
 * reads back the table, the events and the queries about active sessions. The second starts from a
 * connected client with two listed sessions, pushes notifications as the server would, waits until
 * they are handled, and then compares events, contacts, sessions and services. A table row reads
 * id, "r" if relayed, "v" if it has video, with "-" for a flag that is off. The order of the
 * events counts, since they are compared as whole lists.
 */
#include "QZSessionManagerTestSupport.h"
#include "TestSupport.h"

#include "ZenText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qz_test;

namespace {

// A get-sessions column of the values.
template <class Value, class... Values>
std::unique_ptr<ZenArray> column(uint8_t type, Values... values) {
  // The count comes from the number of values, so a call without values gives an empty column, as
  // the "no rows" case needs.
  auto array = std::make_unique<ZenArray>(static_cast<uint16_t>(sizeof...(Values)), type);
  // The fold over the comma operator runs from left to right, which makes the position in the
  // array the position of the argument.
  uint16_t index = 0;
  (array->set(index++, std::make_unique<Value>(values)), ...);
  return array;
}

class QZSessionManagerTest : public QZSessionManagerFixture {
 protected:
  // Counts notifications that reached the manager but did not have the expected items. An empty
  // list is one of these, so a test can prove delivery without changing any session.
  size_t ignoredCount(unsigned char code) {
    return system->DroppedFrameCount(QZSystem::IgnoredNotificationCause(code));
  }
};

}  // namespace

TEST_F(QZSessionManagerTest, RegistersOnceForItsNotificationsBeforeAskingAndLoadsOnce) {
  const unsigned char followed[] = {6, 7, 0, 1, 20, 21};
  // Without a connection the call fails: not loaded, but registered.
  sessionManager().LoadSessions();
  EXPECT_FALSE(sessionManager().IsLoaded());
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 1u);

  // A notification of each code pushed while the double answers call 6 reaches the manager once.
  server.setHandler(QZSessionManager::kGetSessionsCall, [&](const FakeCall&) {
    // These are pushed before the reply is sent, so they are counted only if the manager
    // registered before it asked. A count of 1 also shows that the failed first load and this
    // second one did not register twice.
    for (unsigned char code : followed) server.pushNotification(code, ZenList(0));
    return FakeReply::ok(std::make_shared<ZenList>(0));
  });
  connect(server);
  sessionManager().LoadSessions();
  EXPECT_TRUE(sessionManager().IsLoaded());
  settle();
  for (unsigned char code : followed) EXPECT_EQ(ignoredCount(code), 1u) << int(code);
  const auto call = server.waitForCall(QZSessionManager::kGetSessionsCall);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments->toString(), "{ true }");

  sessionManager().LoadSessions();
  EXPECT_EQ(callCount(QZSessionManager::kGetSessionsCall), 1u);

  // Stopped: unregistered and no longer loaded; the next load asks again.
  sessionManager().Stop();
  EXPECT_FALSE(sessionManager().IsLoaded());
  for (unsigned char code : followed) push(code, makeList());
  settle();
  // The counts have not moved since the first round: after Stop the same pushes no longer reach
  // the manager.
  for (unsigned char code : followed) EXPECT_EQ(ignoredCount(code), 1u) << int(code);
  sessionManager().LoadSessions();
  EXPECT_EQ(callCount(QZSessionManager::kGetSessionsCall), 2u);
}

TEST_F(QZSessionManagerTest, GetSessionsRepliesAsATable) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::vector<std::string> table;
  };
  // Each call builds new columns, because a list takes ownership of the ones it is given and they
  // cannot be shared between cases.
  const auto ids = [] { return column<ZenInt4>(ZEN_TYPE_INT4, 11, 12); };
  const auto names = [] { return column<ZenString>(ZEN_TYPE_STRING, "a", "b"); };
  const auto flags = [](uint8_t first, uint8_t second) { return column<ZenBool>(ZEN_TYPE_BOOL, first, second); };
  std::vector<Case> cases;
  // The third column is the relay flag and the fourth the video flag. Read by row, (1, 0) and (0,
  // 1) make session 11 relayed without video and session 12 direct with video.
  cases.push_back({"4 columns", FakeReply::ok(listOf(ids(), names(), flags(1, 0), flags(0, 1))), {"11 r -", "12 - v"}});
  // Without flag columns a session counts as direct and with video.
  cases.push_back({"2 columns", FakeReply::ok(listOf(ids(), names())), {"11 - v", "12 - v"}});
  cases.push_back(
      {"names as texts", FakeReply::ok(listOf(ids(), column<ZenText>(ZEN_TYPE_TEXT, "a", "b"))), {"11 - v", "12 - v"}});
  // From here on a single defect, be it a column of another length, a wrong type or a wrong number
  // of columns, empties the whole result. No row is taken from the part that was still readable.
  cases.push_back({"unequal columns",
                   FakeReply::ok(listOf(ids(), column<ZenString>(ZEN_TYPE_STRING, "a"), flags(0, 0), flags(0, 0))),
                   {}});
  cases.push_back(
      {"no rows", FakeReply::ok(listOf(column<ZenInt4>(ZEN_TYPE_INT4), column<ZenString>(ZEN_TYPE_STRING))), {}});
  cases.push_back({"3 columns", FakeReply::ok(listOf(ids(), names(), flags(0, 0))), {}});
  cases.push_back(
      {"short flag column", FakeReply::ok(listOf(ids(), names(), flags(0, 0), column<ZenBool>(ZEN_TYPE_BOOL, 1))), {}});
  cases.push_back({"id as text", FakeReply::ok(listOf(column<ZenString>(ZEN_TYPE_STRING, "11", "12"), names())), {}});
  cases.push_back(
      {"flag as number", FakeReply::ok(listOf(ids(), names(), flags(0, 0), column<ZenInt4>(ZEN_TYPE_INT4, 1, 1))), {}});
  cases.push_back({"refused", FakeReply::refused(9, listOf(ids(), names())), {}});
  cases.push_back({"other echo",
                   [&] {
                     FakeReply reply = FakeReply::ok(listOf(ids(), names()));
                     reply.echo = 7;
                     return reply;
                   }(),
                   {}});
  connect(server);
  // The reply with the other echo does not answer the call, which then ends only by its time-out.
  // The short limit keeps that case from holding up the test.
  system->SetReplyTimeout(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Stop empties the table and lets the next load ask again. Its events are taken away before
    // the load, so that only those of this case are compared.
    sessionManager().Stop();
    sessionEvents.take();
    server.setHandler(QZSessionManager::kGetSessionsCall, [reply = test.reply](const FakeCall&) { return reply; });
    sessionManager().LoadSessions();
    // A refused or unusable reply still counts as loaded, unlike the call that failed for want of
    // a connection.
    EXPECT_TRUE(sessionManager().IsLoaded());
    EXPECT_EQ(table(), test.table);
    std::vector<std::string> added;
    // The ids have two digits, so the first two characters of a row are the id: "11 r -" gives
    // "6:11".
    for (const std::string& row : test.table) added.push_back("6:" + row.substr(0, 2));
    EXPECT_EQ(sessionEvents.take(), added);
  }
}

TEST_F(QZSessionManagerTest, TheDoublesListIsLoadedInBothForms) {
  connect(server);
  const std::vector<FakeListedSession> listed = {{31, "one", true, false}, {30, "two", false, true}};
  loadListed(listed);
  // The table is in id order while the events keep the order of the reply, so 30 comes first here
  // and 31 comes first below.
  EXPECT_EQ(table(), (std::vector<std::string>{"30 - v", "31 r -"}));
  EXPECT_EQ(sessionEvents.take(), (std::vector<std::string>{"6:31", "6:30"}));
  EXPECT_EQ(QZValueList::textOf(sessionManager().GetSession(31)->GetName()), "one");
  EXPECT_TRUE(sessionManager().GetSession(31)->IsServerListed());

  sessionManager().Stop();
  EXPECT_TRUE(table().empty());
  FakeSessions plan = server.sessions();
  // The same sessions in the short form lose their flags: 31 was relayed without video and now
  // reads as direct with video.
  plan.sessionColumns = 2;
  server.setSessions(plan);
  sessionManager().LoadSessions();
  EXPECT_EQ(table(), (std::vector<std::string>{"30 - v", "31 - v"}));
}

TEST_F(QZSessionManagerTest, QueriesFollowTheActiveSessionsInIdOrder) {
  withoutScriptedPushes();
  connect(server);
  loadListed({{41, "a"}, {42, "b"}, {43, "c"}});
  EXPECT_FALSE(sessionManager().IsInSession());
  EXPECT_FALSE(system->IsInSession());
  EXPECT_EQ(sessionManager().GetActiveSession(), nullptr);
  EXPECT_EQ(sessionManager().GetSession(44), nullptr);
  EXPECT_FALSE(sessionManager().HasCurrentSession());
  EXPECT_FALSE(sessionManager().HasPeerJoined());

  ASSERT_TRUE(sessionManager().GetSession(43)->Join());
  EXPECT_TRUE(sessionManager().IsInSession());
  EXPECT_TRUE(system->IsInSession());
  EXPECT_EQ(sessionManager().GetActiveSession(), sessionManager().GetSession(43));
  // Session 42 is joined after 43 but has the lower id, so it becomes the active one. When it is
  // left, the answer falls back to 43.
  ASSERT_TRUE(sessionManager().GetSession(42)->Join());
  EXPECT_EQ(sessionManager().GetActiveSession()->GetId(), 42u);
  sessionManager().GetSession(42)->Exit();
  EXPECT_EQ(sessionManager().GetActiveSession()->GetId(), 43u);
  sessionManager().GetSession(43)->Exit();
  EXPECT_FALSE(system->IsInSession());
  // Still no current session: none was created here.
  EXPECT_FALSE(sessionManager().HasCurrentSession());
}

namespace {

using testing_support::FakeService;
using testing_support::FakeSessionUser;

// A record without addresses gives just "/", which is the expected text wherever nothing was
// taken.
std::string addressText(const ZenInet& address) { return address.getIPv4String() + "/" + address.getIPv6String(); }

// A network list of the count of items: the addresses apart and the ports with 6 or more, both addresses then
// both ports with 4 or 5, the addresses with 2 or 3, the public address alone with 1; items past those are 0.
std::unique_ptr<ZenList> networkList(uint16_t count) {
  std::vector<std::unique_ptr<ZenMsgType>> items;
  // The two forms use different addresses, ending in 50 and 51, so the expected text tells which
  // form was read.
  if (count >= 6) {
    items.push_back(std::make_unique<ZenInet>(std::string("192.0.2.50")));
    items.push_back(std::make_unique<ZenInet6>(ZenInet(std::string("2001:db8::50"))));
    items.push_back(std::make_unique<ZenInet>(std::string("10.0.0.50")));
    items.push_back(std::make_unique<ZenInet6>(ZenInet(std::string("fd00::50"))));
  } else {
    items.push_back(std::make_unique<ZenInet>(std::string("192.0.2.51")));
    items.push_back(std::make_unique<ZenInet>(std::string("10.0.0.51")));
  }
  // The value lies above the 16-bit range on purpose: with 6 items it is 65536 + 5006 = 70542, and
  // the tests expect the port 5006, its low 16 bits.
  items.push_back(std::make_unique<ZenInt4>(0x10000 + 5000 + count));
  items.push_back(std::make_unique<ZenInt4>(6000 + count));
  auto list = std::make_unique<ZenList>(count);
  for (uint16_t index = 0; index < count; ++index) {
    // Items are handed over in order and the surplus is dropped. With 3 items the third is the
    // public port alone, which a reader has to leave unused. With 7 items the seventh has no
    // counterpart and becomes 0.
    list->set(index, index < items.size() ? std::move(items[index]) : std::make_unique<ZenInt4>(0));
  }
  return list;
}

std::shared_ptr<ZenList> entering(int32_t user, int32_t session, std::unique_ptr<ZenList> network) {
  // The notification names the user first and the session second, the reverse of the event text:
  // user 7 in session 500 is told as "0:500/7".
  auto list = std::make_shared<ZenList>(3);
  list->set(0, std::make_unique<ZenInt4>(user));
  list->set(1, std::make_unique<ZenInt4>(session));
  list->set(2, std::move(network));
  return list;
}

class QZSessionNotificationTest : public QZSessionManagerFixture {
 protected:
  // Connected with the sample book's folders and the sessions 41 (relayed) and 42 listed; the double's pushes
  // are the test's own.
  void SetUp() override {
    // The base set-up comes first because the rest uses its server and manager. The scripted
    // pushes are turned off before connecting, and the events of loading 41 and 42 are dropped so
    // that a test starts with an empty record.
    QZSessionManagerFixture::SetUp();
    withoutScriptedPushes();
    connect(server);
    manager().LoadDirectories();
    loadListed({{41, "relayed", true}, {42, "direct"}});
    sessionEvents.take();
  }

  // The session 500 that this client created for bob (7).
  std::shared_ptr<QZSession> createForBob() {
    // A function that returns a value cannot use ASSERT, so a failed creation is reported here and
    // the caller checks the returned pointer.
    EXPECT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
    sessionEvents.take();
    return sessionManager().GetSession(500);
  }

  // Settles, then the events since the last take.
  std::vector<std::string> eventsAfterSettling() {
    // Notifications are handled on another thread. Taking the events without settling could miss
    // one that is still on its way.
    settle();
    return sessionEvents.take();
  }

  std::shared_ptr<QZContact> contact(uint32_t id) { return manager().FindContactById(id); }

  std::string lastCallArguments(uint8_t code) {
    std::string arguments;
    for (const FakeCall& call : server.calls()) {
      if (call.code == code) arguments = call.arguments->toString();
    }
    return arguments;
  }

  // Takes the base type that contacts and sessions share, so one helper resets either. Afterwards
  // any address or port found must come from the next notification.
  static void forget(QZNetworkContact& record) {
    record.SetAddresses(ZenInet(), ZenInet());
    record.SetFirstPort(0);
    record.SetSecondPort(0);
  }

  size_t ignoredCount(unsigned char code) {
    return system->DroppedFrameCount(QZSystem::IgnoredNotificationCause(code));
  }

  // The session's services as "name:number", in name order.
  static std::vector<std::string> services(QZSession& session) {
    std::vector<std::string> found;
    QZServicesInfo& table = session.GetServices();
    const QZServicesInfo::iterator last = table.end();
    for (QZServicesInfo::iterator service = table.begin(); service != last; ++service) {
      found.push_back(service->first + ":" + std::to_string(service->second->GetNumber()));
    }
    return found;
  }
};

}  // namespace

TEST_F(QZSessionNotificationTest, EnteringTheCurrentSessionTakesWhatTheNetworkListGives) {
  struct Case {
    std::optional<uint16_t> items;  // nothing: no network list
    std::string publicAddress, privateAddress;
    uint16_t publicPort, privatePort;  // of the contact and of the session
  };
  // The limits are 2 items for the addresses, 4 for the ports and 6 for the form with separate
  // IPv6 addresses. A single address is not used, and items past the sixth change nothing.
  const Case cases[] = {
      {std::nullopt, "/", "/", 0, 0},
      {1, "/", "/", 0, 0},
      {2, "192.0.2.51/", "10.0.0.51/", 0, 0},
      {3, "192.0.2.51/", "10.0.0.51/", 0, 0},
      {4, "192.0.2.51/", "10.0.0.51/", 5004, 6004},
      {5, "192.0.2.51/", "10.0.0.51/", 5005, 6005},
      {6, "192.0.2.50/2001:db8::50", "10.0.0.50/fd00::50", 5006, 6006},
      {7, "192.0.2.50/2001:db8::50", "10.0.0.50/fd00::50", 5007, 6007},
  };
  const std::shared_ptr<QZSession> session = createForBob();
  ASSERT_TRUE(session);
  const std::shared_ptr<QZContact> bob = contact(7);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.items ? *test.items : -1);
    // Both records and the presence are reset in each pass. Otherwise a case that takes nothing
    // over could pass or fail on what an earlier one left behind.
    forget(*bob);
    forget(*session);
    bob->SetPresent(0);
    push(QZSessionManager::kEnteringSession,
         test.items ? entering(7, 500, networkList(*test.items)) : makeList(ZenInt4(7), ZenInt4(500)));
    EXPECT_EQ(eventsAfterSettling(), std::vector<std::string>{"0:500/7"});
    EXPECT_TRUE(sessionManager().HasPeerJoined());
    // The session's user is bob's own record.
    EXPECT_EQ(bob->GetPresent(), 1);
    EXPECT_EQ(addressText(bob->GetFirstAddress()), test.publicAddress);
    EXPECT_EQ(addressText(bob->GetSecondAddress()), test.privateAddress);
    EXPECT_EQ(bob->GetFirstPort(), test.publicPort);
    EXPECT_EQ(bob->GetSecondPort(), test.privatePort);
    // The session was created for one user and is direct, so it takes the peer's ports as well. A
    // relayed session does not, as the next test shows.
    EXPECT_EQ(session->GetFirstPort(), test.publicPort);
    EXPECT_EQ(session->GetSecondPort(), test.privatePort);
  }
  // Another session, even an active one, does not concern a client with a current session.
  ASSERT_TRUE(sessionManager().GetSession(42)->Join());
  push(QZSessionManager::kEnteringSession, entering(8, 42, networkList(6)));
  EXPECT_TRUE(eventsAfterSettling().empty());
  EXPECT_EQ(addressText(contact(8)->GetFirstAddress()), "192.0.2.8/2001:db8::8");
}

TEST_F(QZSessionNotificationTest, EnteringAnActiveSessionWithoutACurrentOne) {
  FakeSessions plan = server.sessions();
  // The plan is changed before the session's users are first asked for, so the answer holds 8 and
  // 9, both absent.
  plan.users = {{8, "carol", false}, {9, "dave", false}};
  server.setSessions(plan);
  const std::shared_ptr<QZSession> relayed = sessionManager().GetSession(41);
  ASSERT_TRUE(relayed->Join());
  // Joining comes before the reset, so the zero port checked below can only mean that the
  // notification left the session alone.
  forget(*relayed);

  // Not in the table, or not active: ignored.
  push(QZSessionManager::kEnteringSession, entering(8, 43, networkList(6)));
  push(QZSessionManager::kEnteringSession, entering(8, 42, networkList(6)));
  EXPECT_TRUE(eventsAfterSettling().empty());
  EXPECT_EQ(addressText(contact(8)->GetFirstAddress()), "192.0.2.8/2001:db8::8");

  // A relayed session keeps its ports; the user the server lists is present; a user who is no contact only
  // raises the event.
  push(QZSessionManager::kEnteringSession, entering(8, 41, networkList(6)));
  push(QZSessionManager::kEnteringSession, entering(77, 41, networkList(4)));
  EXPECT_EQ(eventsAfterSettling(), (std::vector<std::string>{"0:41/8", "0:41/77"}));
  // Having a peer joined is a matter of the current session, and there is none here, although the
  // event was raised.
  EXPECT_FALSE(sessionManager().HasPeerJoined());
  EXPECT_EQ(relayed->GetFirstPort(), 0);
  EXPECT_EQ(addressText(contact(8)->GetFirstAddress()), "192.0.2.50/2001:db8::50");
  // Only the session keeps its ports; the contact takes 5006 from the same notification.
  EXPECT_EQ(contact(8)->GetFirstPort(), 5006);
  QZSessionUsers& users = relayed->GetUsers();
  EXPECT_EQ(users.find(8)->second->GetPresent(), 1);
  EXPECT_EQ(users.find(9)->second->GetPresent(), 0);

  // Leaving 41 makes 42 the only active session. As it is direct, it takes the port of the
  // five-item list, 5005.
  relayed->Exit();
  ASSERT_TRUE(sessionManager().GetSession(42)->Join());
  push(QZSessionManager::kEnteringSession, entering(9, 42, networkList(5)));
  EXPECT_EQ(eventsAfterSettling(), std::vector<std::string>{"0:42/9"});
  EXPECT_EQ(sessionManager().GetSession(42)->GetFirstPort(), 5005);
}

TEST_F(QZSessionNotificationTest, AnItemOfAnotherTypeIgnoresTheWholeNotification) {
  const std::shared_ptr<QZSession> session = createForBob();
  ASSERT_TRUE(session);
  // In the six-item form index 4 is the public port, and in the four-item form below index 1 is
  // the private address. The items before them are good, so this also covers a list that goes
  // wrong only halfway.
  auto portAsText = networkList(6);
  portAsText->set(4, std::make_unique<ZenString>("5006"));
  auto addressAsNumber = networkList(4);
  addressAsNumber->set(1, std::make_unique<ZenInt4>(1));
  struct Case {
    const char* name;
    unsigned char code;
    std::shared_ptr<ZenList> list;
  };
  // The numbers are the notification codes: 0 entering, 1 leaving, 6 created, 7 closed, 20 and 21
  // a service started and stopped. Created takes 2 to 4 items, closed exactly 1 and started 8, so
  // the wrong counts lie just outside those limits.
  std::vector<Case> cases;
  cases.push_back({"entering, user as text", 0, makeList(ZenString("7"), ZenInt4(500))});
  cases.push_back({"entering, list as number", 0, makeList(ZenInt4(7), ZenInt4(500), ZenInt4(1))});
  cases.push_back({"entering, port as text", 0, entering(7, 500, std::move(portAsText))});
  cases.push_back({"entering, address as number", 0, entering(7, 500, std::move(addressAsNumber))});
  cases.push_back({"entering, 1 item", 0, makeList(ZenInt4(7))});
  cases.push_back({"leaving, session as text", 1, makeList(ZenInt4(7), ZenString("500"))});
  cases.push_back({"leaving, 1 item", 1, makeList(ZenInt4(7))});
  cases.push_back({"created, id as text", 6, makeList(ZenString("60"), ZenString("x"))});
  cases.push_back({"created, relay as number", 6, makeList(ZenInt4(60), ZenString("x"), ZenInt4(1))});
  cases.push_back({"created, video as number", 6, makeList(ZenInt4(60), ZenString("x"), ZenBool(1), ZenInt4(1))});
  cases.push_back({"created, 1 item", 6, makeList(ZenInt4(60))});
  cases.push_back({"created, 5 items", 6, makeList(ZenInt4(60), ZenString("x"), ZenBool(1), ZenBool(1), ZenBool(1))});
  cases.push_back({"closed, id as text", 7, makeList(ZenString("500"))});
  cases.push_back({"closed, 2 items", 7, makeList(ZenInt4(500), ZenInt4(500))});
  cases.push_back(
      {"started, 7 items", 20,
       makeList(ZenInt4(500), ZenInt4(5), ZenString("S"), ZenInet(1u), ZenInet(2u), ZenInt4(1), ZenInt4(2))});
  cases.push_back({"started, address as number", 20,
                   makeList(ZenInt4(500), ZenInt4(5), ZenString("S"), ZenInt4(1), ZenInet(2u), ZenInt4(1), ZenInt4(2),
                            ZenString("bob"))});
  cases.push_back({"stopped, service as text", 21, makeList(ZenInt4(500), ZenString("1"))});
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Several cases share a code and the counter is never reset, so the count is taken before each
    // push and must grow by exactly one.
    const size_t ignored = ignoredCount(test.code);
    push(test.code, test.list);
    EXPECT_TRUE(eventsAfterSettling().empty());
    EXPECT_EQ(ignoredCount(test.code), ignored + 1);
  }
  EXPECT_FALSE(sessionManager().HasPeerJoined());
  EXPECT_EQ(contact(7)->GetPresent(), 0);
  // Checked once after all the cases: no session 60 was added, 500 was not removed and its
  // services are untouched.
  EXPECT_EQ(table(), (std::vector<std::string>{"41 r v", "42 - v", "500 - v"}));
  EXPECT_EQ(services(*session).size(), 2u);
}

TEST_F(QZSessionNotificationTest, LeavingRemovesTheUsersServicesAndTellsOnlyForOurSessions) {
  FakeSessions plan = server.sessions();
  // The last two fields are the service number and the login of its owner. Bob's two are listed as
  // 4 and 3, against their name order, so that the order of removal can be seen.
  plan.services = {{"MCU", "203.0.113.9", "", "10.1.0.9", "", 14516, 14516, 1, "alice"},
                   {"b-video", "203.0.113.9", "", "10.1.0.9", "", 14520, 14520, 4, "bob"},
                   {"a-board", "203.0.113.9", "", "10.1.0.9", "", 14518, 14518, 3, "bob"}};
  server.setSessions(plan);
  const std::shared_ptr<QZSession> current = createForBob();
  const std::shared_ptr<QZSession> listed = sessionManager().GetSession(42);
  // Bob is marked present first, because otherwise the 0 expected after his leaving would prove
  // nothing.
  contact(7)->SetPresent(1);
  ASSERT_EQ(services(*listed).size(), 3u);

  // A session that is not ours: its services and users change, nothing is raised.
  push(QZSessionManager::kLeavingSession, makeList(ZenInt4(7), ZenInt4(42)));
  push(QZSessionManager::kLeavingSession, makeList(ZenInt4(7), ZenInt4(43)));
  EXPECT_TRUE(eventsAfterSettling().empty());
  EXPECT_EQ(services(*listed), std::vector<std::string>{"MCU:1"});

  // The current session: event 21 per removed service in name order, then event 1.
  push(QZSessionManager::kLeavingSession, makeList(ZenInt4(7), ZenInt4(500)));
  // "a-board" has number 3 and "b-video" number 4, so 3 is told first. The service owned by alice
  // stays.
  EXPECT_EQ(eventsAfterSettling(), (std::vector<std::string>{"21:3", "21:4", "1:500/7"}));
  EXPECT_EQ(contact(7)->GetPresent(), 0);
  EXPECT_EQ(services(*current), std::vector<std::string>{"MCU:1"});

  // An active session; a user who is no contact removes no service.
  ASSERT_TRUE(sessionManager().GetSession(41)->Join());
  push(QZSessionManager::kLeavingSession, makeList(ZenInt4(77), ZenInt4(41)));
  EXPECT_EQ(eventsAfterSettling(), std::vector<std::string>{"1:41/77"});
  // Services are matched by the owner's login, which is looked up through the contact. User 77 has
  // none, so all three remain although the leaving itself is told.
  EXPECT_EQ(services(*sessionManager().GetSession(41)).size(), 3u);
}

TEST_F(QZSessionNotificationTest, SessionCreatedTakesItsFlagsByItemCount) {
  struct Case {
    const char* name;
    std::shared_ptr<ZenList> list;
    std::string row;
  };
  // The flags start as direct with video; a third item sets the relay and a fourth the video. The
  // last case repeats the id 62: the event is raised again and the row changes from "62 - -" to
  // "62 r v".
  const Case cases[] = {
      {"2 items", makeList(ZenInt4(60), ZenString("two")), "60 - v"},
      {"3 items", makeList(ZenInt4(61), ZenText("three"), ZenBool(1)), "61 r v"},
      {"4 items", makeList(ZenInt4(62), ZenString("four"), ZenBool(0), ZenBool(0)), "62 - -"},
      {"4 items again", makeList(ZenInt4(62), ZenString("four"), ZenBool(1), ZenBool(1)), "62 r v"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    push(QZSessionManager::kSessionCreated, test.list);
    const std::string id = test.row.substr(0, 2);
    EXPECT_EQ(eventsAfterSettling(), std::vector<std::string>{"6:" + id});
    const std::vector<std::string> rows = table();
    // The table also holds 41, 42 and the sessions of the earlier cases, so the row is searched
    // for instead of comparing the whole table.
    EXPECT_NE(std::find(rows.begin(), rows.end(), test.row), rows.end());
    EXPECT_TRUE(sessionManager().GetSession(std::stoul(id))->IsServerListed());
  }
  EXPECT_EQ(QZValueList::textOf(sessionManager().GetSession(61)->GetName()), "three");
}

TEST_F(QZSessionNotificationTest, SessionClosedRaisesOnceForAnUnknownIdAndTwiceForAKnownOne) {
  push(QZSessionManager::kSessionClosed, makeList(ZenInt4(99)));
  // This one event comes from the notification itself. A known session adds a second one when its
  // record is removed, hence the two for 41 below.
  EXPECT_EQ(eventsAfterSettling(), std::vector<std::string>{"7:99"});

  push(QZSessionManager::kSessionClosed, makeList(ZenInt4(41)));
  EXPECT_EQ(eventsAfterSettling(), (std::vector<std::string>{"7:41", "7:41"}));
  EXPECT_EQ(sessionManager().GetSession(41), nullptr);

  // Joined once (and left): event 23 follows; the session to join goes with it.
  const std::shared_ptr<QZSession> joined = sessionManager().GetSession(42);
  ASSERT_TRUE(joined->Join());
  joined->Exit();
  // The session is left again before it is closed, so event 23 below depends on its having been
  // joined at some time, not on its being active.
  sessionManager().SetSessionToJoin(joined);
  push(QZSessionManager::kSessionClosed, makeList(ZenInt4(42)));
  EXPECT_EQ(eventsAfterSettling(), (std::vector<std::string>{"7:42", "7:42", "23"}));
  ASSERT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
  sessionEvents.take();
  EXPECT_TRUE(sessionManager().JoinSession());
  EXPECT_EQ(lastCallArguments(QZSession::kJoinCall), "{ 500, 14516 }");

  // The current session: cleared, its time-out answers false.
  push(QZSessionManager::kSessionClosed, makeList(ZenInt4(500)));
  // The leading "22" belongs to the JoinSession call above, whose event was not taken yet. The
  // closing then gives 7 twice, and 23 because the session had been joined.
  EXPECT_EQ(eventsAfterSettling(), (std::vector<std::string>{"22", "7:500", "7:500", "23"}));
  EXPECT_FALSE(sessionManager().HasCurrentSession());
  EXPECT_FALSE(sessionManager().IsInSession());
  EXPECT_FALSE(sessionManager().onTimer());
}

TEST_F(QZSessionNotificationTest, ServicesStartAndStopInEverySessionAndAreToldOnlyForOurs) {
  const std::shared_ptr<QZSession> listed = sessionManager().GetSession(42);
  // Eight items in the order the manager expects: session, number, name, two addresses, two ports
  // and the owner's login. The first port is again given above 16 bits and is expected back as
  // 7000.
  const auto started = [](int32_t session, int32_t number, const char* name) {
    return makeList(ZenInt4(session), ZenInt4(number), ZenString(name), ZenInet(std::string("192.0.2.9")),
                    ZenInet(std::string("10.0.0.9")), ZenInt4(0x10000 + 7000), ZenInt4(7001), ZenString("carol"));
  };
  push(QZSessionManager::kServiceStarted, started(42, 5, "Extra"));
  push(QZSessionManager::kServiceStarted, started(43, 6, "Elsewhere"));
  push(QZSessionManager::kServiceStopped, makeList(ZenInt4(42), ZenInt4(1)));
  EXPECT_TRUE(eventsAfterSettling().empty());
  // Session 42 is not joined at this point, so its table has gained number 5 and lost number 1
  // without an event. The push for the unknown session 43 has no effect.
  EXPECT_EQ(services(*listed), (std::vector<std::string>{"Extra:5", "Zuvivaz Udiva:2"}));
  const std::shared_ptr<QZSessionService> extra = listed->GetServices().find("Extra")->second;
  EXPECT_EQ(extra->GetFirstPort(), 7000);
  EXPECT_EQ(extra->GetSecondPort(), 7001);
  EXPECT_EQ(extra->GetOwnerLogin(), "carol");
  EXPECT_EQ(addressText(extra->GetSecondAddress()), "10.0.0.9/");

  ASSERT_TRUE(listed->Join());
  push(QZSessionManager::kServiceStarted, started(42, 7, "Seventh"));
  // A name already there changes nothing, but is told all the same.
  push(QZSessionManager::kServiceStarted, started(42, 8, "Extra"));
  // "Extra" kept its number 5 when the second start named it with 8, so stopping 5 is what removes
  // it.
  push(QZSessionManager::kServiceStopped, makeList(ZenInt4(42), ZenInt4(5)));
  push(QZSessionManager::kServiceStopped, makeList(ZenInt4(43), ZenInt4(5)));
  EXPECT_EQ(eventsAfterSettling(), (std::vector<std::string>{"20:7", "20:8", "21:5"}));
  EXPECT_EQ(services(*listed), (std::vector<std::string>{"Seventh:7", "Zuvivaz Udiva:2"}));
}

TEST_F(QZSessionNotificationTest, EventsAreRaisedWithTheManagerLockReleased) {
  // Each listener waits for another thread that takes the manager lock: a lock held across the event would
  // leave it waiting.
  std::vector<std::string> blocked;
  sessionEvents.action = [&](unsigned char code) {
    // The query has to run on a second thread. If the lock lets its owner take it again, a query
    // from the thread that raises the event would get through even with the lock held.
    auto query = std::async(std::launch::async, [&] { return sessionManager().HasCurrentSession(); });
    if (query.wait_for(testing_support::patience()) != std::future_status::ready) blocked.push_back(std::to_string(code));
  };
  ASSERT_TRUE(sessionManager().CreateSession("alice", true, true, {7}));
  EXPECT_TRUE(sessionManager().JoinSession());
  push(QZSessionManager::kEnteringSession, entering(7, 500, networkList(6)));
  push(QZSessionManager::kServiceStarted, makeList(ZenInt4(500), ZenInt4(5), ZenString("S"), ZenInet(1u), ZenInet(2u),
                                                   ZenInt4(1), ZenInt4(2), ZenString("bob")));
  push(QZSessionManager::kLeavingSession, makeList(ZenInt4(7), ZenInt4(500)));
  // The pushes are handled on the session thread and ExitSession runs on this one. Settling in
  // between fixes the order, so that event 23 follows the leaving of user 7.
  settle();
  EXPECT_TRUE(sessionManager().ExitSession());
  push(QZSessionManager::kSessionClosed, makeList(ZenInt4(500)));
  // In order: created, joined, peer entered, service started, service removed with its owner, peer
  // left, then 23 from ExitSession. The closing adds 7 twice and a second 23. Events raised by
  // calls and by notifications are thus both covered.
  EXPECT_EQ(eventsAfterSettling(), (std::vector<std::string>{"6:500", "22", "0:500/7", "20:5", "21:5", "1:500/7", "23",
                                                             "7:500", "7:500", "23"}));
  EXPECT_TRUE(blocked.empty());
}

TEST_F(QZSessionNotificationTest, StopEmptiesTheTableAndKeepsTheCurrentSession) {
  createForBob();
  sessionManager().Stop();
  EXPECT_TRUE(table().empty());
  EXPECT_FALSE(sessionManager().IsLoaded());
  // The current session is held apart from the table, so it outlives the emptying, and the client
  // still counts as in a session.
  EXPECT_TRUE(sessionManager().HasCurrentSession());
  EXPECT_TRUE(sessionManager().IsInSession());
  // Unregistered: the server's notifications no longer reach it.
  push(QZSessionManager::kSessionCreated, makeList(ZenInt4(60), ZenString("x")));
  push(QZSessionManager::kSessionClosed, makeList(ZenInt4(500)));
  // The closing of 500 would otherwise have cleared the current session, so its staying also shows
  // that the push was not handled.
  EXPECT_TRUE(eventsAfterSettling().empty());
  EXPECT_TRUE(sessionManager().HasCurrentSession());
}
