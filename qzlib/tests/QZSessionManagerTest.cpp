#include "QZSessionManagerTestSupport.h"

#include "ZenText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qz_test;

namespace {

// A get-sessions column of the values.
template <class Value, class... Values>
std::unique_ptr<ZenArray> column(uint8_t type, Values... values) {
  auto array = std::make_unique<ZenArray>(static_cast<uint16_t>(sizeof...(Values)), type);
  uint16_t index = 0;
  (array->set(index++, std::make_unique<Value>(values)), ...);
  return array;
}

class QZSessionManagerTest : public QZSessionManagerFixture {
 protected:
  size_t ignoredCount(unsigned char code) {
    return log.countStartingWith("QZlib: ignored malformed notification " + std::to_string(code) + ":");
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
  const auto ids = [] { return column<ZenInt4>(ZEN_TYPE_INT4, 11, 12); };
  const auto names = [] { return column<ZenString>(ZEN_TYPE_STRING, "a", "b"); };
  const auto flags = [](uint8_t first, uint8_t second) { return column<ZenBool>(ZEN_TYPE_BOOL, first, second); };
  std::vector<Case> cases;
  cases.push_back({"4 columns", FakeReply::ok(listOf(ids(), names(), flags(1, 0), flags(0, 1))), {"11 r -", "12 - v"}});
  cases.push_back({"2 columns", FakeReply::ok(listOf(ids(), names())), {"11 - v", "12 - v"}});
  cases.push_back(
      {"names as texts", FakeReply::ok(listOf(ids(), column<ZenText>(ZEN_TYPE_TEXT, "a", "b"))), {"11 - v", "12 - v"}});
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
  system->SetReplyTimeout(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sessionManager().Stop();
    sessionEvents.take();
    server.setHandler(QZSessionManager::kGetSessionsCall, [reply = test.reply](const FakeCall&) { return reply; });
    sessionManager().LoadSessions();
    EXPECT_TRUE(sessionManager().IsLoaded());
    EXPECT_EQ(table(), test.table);
    std::vector<std::string> added;
    for (const std::string& row : test.table) added.push_back("6:" + row.substr(0, 2));
    EXPECT_EQ(sessionEvents.take(), added);
  }
}

TEST_F(QZSessionManagerTest, TheDoublesListIsLoadedInBothForms) {
  connect(server);
  const std::vector<FakeListedSession> listed = {{31, "one", true, false}, {30, "two", false, true}};
  loadListed(listed);
  EXPECT_EQ(table(), (std::vector<std::string>{"30 - v", "31 r -"}));
  EXPECT_EQ(sessionEvents.take(), (std::vector<std::string>{"6:31", "6:30"}));
  EXPECT_EQ(QZValueList::textOf(sessionManager().GetSession(31)->GetName()), "one");
  EXPECT_TRUE(sessionManager().GetSession(31)->IsServerListed());

  sessionManager().Stop();
  EXPECT_TRUE(table().empty());
  FakeSessions plan = server.sessions();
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
  ASSERT_TRUE(sessionManager().GetSession(42)->Join());
  EXPECT_EQ(sessionManager().GetActiveSession()->GetId(), 42u);
  sessionManager().GetSession(42)->Exit();
  EXPECT_EQ(sessionManager().GetActiveSession()->GetId(), 43u);
  sessionManager().GetSession(43)->Exit();
  EXPECT_FALSE(system->IsInSession());
  // Still no current session: none was created here.
  EXPECT_FALSE(sessionManager().HasCurrentSession());
}
