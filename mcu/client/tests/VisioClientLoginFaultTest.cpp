// The core's login and start against session servers that stall, break or answer what cannot be used.
#include "LogCapture.h"
#include "QZSTUNManager.h"
#include "SessionGlueFixture.h"
#include "StallingTlsHost.h"
#include "TestSupport.h"
#include "VisioClientError.h"
#include "ZenInet.h"
#include "ZenInt4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeCall;
using testing_support::FakeReply;
using testing_support::FakeSessionServer;
using testing_support::LogCapture;
using testing_support::StallingTlsHost;
using testing_support::waitUntil;

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class VisioClientLoginFaultTest : public SessionGlueTest {
 protected:
  // The types of the messages queued, once at least count of them came (or the wait gave up).
  std::vector<uint32_t> messageTypes(size_t count = 0) {
    std::vector<uint32_t> types;
    waitUntil([&] {
      while (std::shared_ptr<VisioMessage> message = core->getMessage()) types.push_back(message->type);
      return types.size() >= count;
    });
    return types;
  }
};

}  // namespace

TEST_F(VisioClientLoginFaultTest, LoginAgainstAFaultyServerFailsWithItsReasonOrGoesOn) {
  constexpr uint32_t kReplyTimeoutSeconds = 1;
  struct Case {
    const char* name;
    std::function<void(FakeSessionServer&)> fault;
    bool loggedIn;
    std::vector<uint32_t> messages;
    const char* logged;  // the start of a line the login logs
  };
  const Case cases[] = {
      {"reset during the login",
       [](FakeSessionServer& target) {
         target.setHandler(QZSystem::kConnectCall, [&target](const FakeCall&) {
           target.closeConnection(true);
           return FakeReply::none();
         });
       },
       false, {kServerLost}, "Session server lost during the login of alice: "},
      {"silent after the handshake", [](FakeSessionServer& target) { target.setSilent(true); }, false, {},
       "The session server did not answer the login of alice within 1 s"},
      {"STUN location without an address",
       [](FakeSessionServer& target) {
         target.setHandler(QZSTUNManager::kGetStunLocationCall, [](const FakeCall&) {
           return FakeReply::ok(testing_support::makeList(ZenInet(0xFFFFFFFFu), ZenInt4(3478)));
         });
       },
       true, {}, "Unable to create STUN endpoint, no valid IP provided: malformed location reply"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeSessionServer target;
    test.fault(target);
    core->setServer("127.0.0.1", target.port());
    ASSERT_TRUE(core->startQZLib());
    system->SetReplyTimeout(kReplyTimeoutSeconds);
    LogCapture log;
    const auto start = Clock::now();
    // Nothing the session library throws leaves the facade.
    bool loggedIn = false;
    EXPECT_NO_THROW(loggedIn = core->connectQZLib("alice", "secret"));
    const long long elapsed = millisecondsSince(start);
    std::printf("%s: login ended (%s) after %lld ms\n", test.name, loggedIn ? "logged in" : "failed", elapsed);
    EXPECT_EQ(loggedIn, test.loggedIn);
    if (!test.loggedIn) {
      // Within the reply time-out set above, and the test kit's patience for a slow machine.
      EXPECT_LT(elapsed, kReplyTimeoutSeconds * 1000 + testing_support::patienceMilliseconds());
    }
    EXPECT_EQ(log.countStartingWith(test.logged), 1u);
    EXPECT_EQ(log.countStartingWith("Bad login or password"), 0u);
    EXPECT_EQ(messageTypes(test.messages.size()), test.messages);
    ASSERT_TRUE(core->stopQZLib());
  }
}

TEST_F(VisioClientLoginFaultTest, AStartAfterALostServerOpensAFreshLinkWithoutAStop) {
  ASSERT_TRUE(core->startQZLib());
  ASSERT_TRUE(core->connectQZLib("alice", "secret"));
  server.closeConnection(true);
  EXPECT_EQ(messageTypes(1), std::vector<uint32_t>{kServerLost});
  ASSERT_TRUE(waitUntil([&] { return !core->isSessionThreadRunning(); }));
  const size_t connections = server.connectionCount();
  // No stopQZLib between: the start replaces what is left of the lost link.
  EXPECT_TRUE(core->startQZLib());
  EXPECT_TRUE(core->connectQZLib("alice", "secret"));
  EXPECT_TRUE(system->IsLinkUp());
  EXPECT_GT(server.connectionCount(), connections);
  EXPECT_TRUE(messageTypes().empty());
}

TEST_F(VisioClientLoginFaultTest, AStartAgainstASilentServerRaisesError25WithinTheReplyTimeOut) {
  // The session library's own tests show the other stalls; one here shows the core's bound.
  StallingTlsHost host(StallingTlsHost::Stall::kSilent);
  core->setServer("127.0.0.1", host.port());
  LogCapture log;
  const auto start = Clock::now();
  EXPECT_FALSE(core->startQZLib());
  const long long elapsed = millisecondsSince(start);
  // The core's reply time-out, 15 s, bounds the handshake.
  std::printf("silent server: start failed after %lld ms\n", elapsed);
  // Exact on the lower side; the upper side allows the test kit's patience, which a loaded machine may take.
  EXPECT_GE(elapsed, 15000);
  EXPECT_LT(elapsed, 15000 + testing_support::patience().count());
  EXPECT_EQ(errorCode(core->getMessage()), VISIO_ERROR_INITIALIZE_QZSYSTEM);
  EXPECT_EQ(log.countStartingWith("Exception while initializing QZLib: TLS handshake timed out"), 1u);
}
