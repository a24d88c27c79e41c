#include "QZServicesInfo.h"
#include "QZSessionManagerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace qz_test;

namespace {

using QZSessionRoadTest = QZSessionManagerFixture;

// The session-server client's road for a call this client places, against the double's defaults and its
// scripted pushes: initialise, log in, profile, contacts, sessions, create a session with bob, bob entering,
// join, the session's services, exit, the session closed by the server, log out, stop.
TEST_F(QZSessionRoadTest, CallPlacedJoinedLeftAndClosedThenLoggedOut) {
  const FakeAccount account = server.account();
  const int32_t sessionId = server.sessions().nextSessionId;
  const std::string session = std::to_string(sessionId);

  system->Initialize(loopback(), server.port(), 2, clientContext.get());
  ASSERT_TRUE(system->start());
  system->Connect(account.login, account.password);
  EXPECT_TRUE(system->IsConnected());
  system->LoadProfile();
  EXPECT_EQ(system->GetProfile().getLastName().toUtf8(), account.profile[0]);
  manager().LoadDirectories();
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"1:Friends", "2:Work"}));
  sessionManager().LoadSessions();
  ASSERT_TRUE(sessionManager().IsLoaded());
  EXPECT_FALSE(system->IsInSession());

  ASSERT_TRUE(sessionManager().CreateSession(account.login, true, true, {7}));
  const std::shared_ptr<QZSession> created = sessionManager().GetSession(sessionId);
  ASSERT_TRUE(created);
  EXPECT_TRUE(sessionManager().HasCurrentSession());
  EXPECT_TRUE(system->IsInSession());

  // Bob's entering comes just before the join's reply.
  ASSERT_TRUE(sessionManager().JoinSession());
  ASSERT_TRUE(waitUntil([&] { return sessionEvents.count("0:" + session + "/7") == 1; }));
  EXPECT_TRUE(sessionManager().HasPeerJoined());
  EXPECT_EQ(sessionManager().GetActiveSession(), created);

  QZServicesInfo& services = created->GetServices();
  ASSERT_TRUE(services.IsLoaded());
  const QZServicesInfo::iterator mediaServer = services.find("MCU");
  ASSERT_TRUE(mediaServer != services.end());
  EXPECT_EQ(mediaServer->second->GetFirstAddress().getIPv4String(), "203.0.113.9");
  EXPECT_EQ(mediaServer->second->GetFirstPort(), 14516);

  // Leaving: the server closes the session after the exit's reply.
  ASSERT_TRUE(sessionManager().ExitSession());
  ASSERT_TRUE(waitUntil([&] { return sessionEvents.count("7:" + session) == 2; }));
  EXPECT_FALSE(sessionManager().HasCurrentSession());
  EXPECT_FALSE(sessionManager().GetSession(sessionId));
  EXPECT_FALSE(system->IsInSession());

  system->Logout();
  sessionManager().Stop();
  manager().Stop();
  system->Stop();
  EXPECT_FALSE(system->IsLinkUp());

  std::vector<std::string> events = sessionEvents.events();
  // The entering is dispatched by the session thread while the join's caller raises its own event.
  std::erase(events, "0:" + session + "/7");
  EXPECT_EQ(events, (std::vector<std::string>{"6:" + session, "22", "23", "7:" + session, "7:" + session, "23"}));

  std::vector<std::string> calls;
  for (const FakeCall& call : server.calls()) {
    calls.push_back(std::to_string(call.code) + " " + (call.arguments ? call.arguments->toString() : "(malformed)"));
  }
  const std::vector<std::string> expected{"0 { alice, secret, 4, 127.0.0.1, 127.0.0.1 }",
                                          "24 {  }",
                                          "3 { true }",
                                          "13 {  }",
                                          "17 { 1, true, true }",
                                          "17 { 2, true, true }",
                                          "6 { true }",
                                          "20 { alice, { 7 } }",
                                          "7 { " + session + ", 14516 }",
                                          "9 { " + session + ", true }",
                                          "8 { " + session + " }",
                                          "1 {  }"};
  EXPECT_EQ(calls, expected);
}

}  // namespace
