// The core's login and start against session servers that stall, break or answer what cannot be used.
#include "HeldNameLookup.h"
#include "LogCapture.h"
#include "QZSTUNManager.h"
#include "SessionGlueFixture.h"
#include "StallingTlsHost.h"
#include "TestSupport.h"
#include "UnacceptingListener.h"
#include "VisioClientError.h"
#include "ZenBool.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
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

// The application's quit while the start's handshake trickles: its opening ends at once, where it would otherwise
// run to the reply time-out (15 s), and no session thread is left; no later start begins.
TEST_F(VisioClientLoginFaultTest, AQuitEndsAStartWhoseHandshakeTricklesAtOnce) {
  StallingTlsHost host(StallingTlsHost::Stall::kTrickle, std::chrono::milliseconds(100));
  core->setServer("127.0.0.1", host.port());
  LogCapture log;
  std::future<bool> started = std::async(std::launch::async, [&] { return core->startQZLib(); });
  ASSERT_TRUE(waitUntil([&] { return host.helloCount() == 1; }));

  const auto start = Clock::now();
  core->interruptSession();
  const bool ended = started.wait_for(testing_support::patience(std::chrono::seconds(2))) == std::future_status::ready;
  const long long elapsed = millisecondsSince(start);
  std::printf("trickling handshake: the start ended %lld ms after the quit\n", elapsed);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(started.get());
  EXPECT_EQ(log.countStartingWith("Session start cut off by the quit: TLS handshake cancelled"), 1u);
  // A quit is no failure to tell the application of.
  EXPECT_TRUE(messageTypes().empty());
  EXPECT_FALSE(system->isAlive());
  EXPECT_FALSE(system->IsLinkUp());
  EXPECT_FALSE(core->startQZLib());
  EXPECT_EQ(host.helloCount(), 1u);
}

// A session server whose accept queue is full drops the connection request unanswered, and the system would retry it
// for minutes. With a backlog of 1, the client's own probes (the network check's, then the socket's) fill the queue.
// The start fails at the reply time-out (15 s) with error 24, or ends at once for a quit 100 ms in, whether its probes
// filled the queue or it was full before; a quit leaves no session thread.
TEST_F(VisioClientLoginFaultTest, AStartAgainstAFullAcceptQueueFailsAtTheReplyTimeOutOrEndsAtOnceForAQuit) {
  struct Row {
    const char* name;
    bool filledBefore;
    bool quit;
  };
  const Row rows[] = {
      {"the probes fill the queue", false, false},
      {"the probes fill the queue, quit 100 ms in", false, true},
      {"full before the client, quit 100 ms in", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cut off for the quit, a client starts no session again.
    if (row.quit) resetCore();
    testing_support::UnacceptingListener listener(1);
    if (row.filledBefore) listener.fill();
    core->setServer("127.0.0.1", listener.port());
    LogCapture log;
    const auto start = Clock::now();
    std::future<bool> started = std::async(std::launch::async, [&] { return core->startQZLib(); });
    auto quitAt = start;
    if (row.quit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      quitAt = Clock::now();
      core->interruptSession();
    }
    const bool ended = started.wait_for(row.quit ? testing_support::patience(std::chrono::seconds(2))
                                                 : testing_support::patience(std::chrono::seconds(25))) ==
                       std::future_status::ready;
    const long long elapsed = millisecondsSince(start);
    std::printf("%s: the start failed after %lld ms (%lld ms after the quit)\n", row.name, elapsed,
                row.quit ? millisecondsSince(quitAt) : 0);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(started.get());
    if (row.quit) {
      // Cut in the network check or in the connect.
      EXPECT_EQ(log.countStartingWith("Session start cut off by the quit: "), 1u);
      EXPECT_TRUE(messageTypes().empty());
    } else {
      // Exact on the lower side; the upper side allows the test kit's patience, which a loaded machine may take.
      EXPECT_GE(elapsed, 15000);
      EXPECT_LT(elapsed, 15000 + testing_support::patience().count());
      EXPECT_EQ(log.countStartingWith("Exception while initializing QZLib: Unable to connect to 127.0.0.1:" +
                                      std::to_string(listener.port())),
                1u);
      EXPECT_EQ(errorCode(core->getMessage()), VISIO_ERROR_INITIALIZE_QZSYSTEM);
    }
    EXPECT_FALSE(system->isAlive());
    EXPECT_FALSE(system->IsLinkUp());
  }
}

// A name lookup the resolver leaves unanswered (a captive network's): setting the server fails at its bound, 10 s,
// with a clear error, or at once for a quit 100 ms in; the address held stays.
TEST_F(VisioClientLoginFaultTest, SettingAServerWhoseNameGetsNoAnswerFailsAtItsBoundOrEndsAtOnceForAQuit) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit 100 ms in" : "bound");
    resetCore();
    testing_support::HeldNameLookup resolver;
    LogCapture log;
    const auto start = Clock::now();
    std::future<void> set = std::async(std::launch::async, [&] { core->setServer("localhost", server.port()); });
    ASSERT_TRUE(resolver.waitForHeld(1, testing_support::patience()));
    auto quitAt = start;
    if (quit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      quitAt = Clock::now();
      core->interruptSession();
    }
    const bool ended = set.wait_for(quit ? testing_support::patience(std::chrono::seconds(2))
                                         : testing_support::patience(std::chrono::seconds(20))) ==
                       std::future_status::ready;
    const long long elapsed = millisecondsSince(start);
    std::printf("%s: setting the server ended after %lld ms (%lld ms after the quit)\n", quit ? "quit" : "bound",
                elapsed, quit ? millisecondsSince(quitAt) : 0);
    ASSERT_TRUE(ended);
    if (quit) {
      EXPECT_EQ(log.countStartingWith("Unable to find the session server localhost: Name lookup of localhost cancelled"),
                1u);
      EXPECT_FALSE(core->startQZLib());
    } else {
      EXPECT_GE(elapsed, 10000);
      EXPECT_EQ(log.countStartingWith("Unable to find the session server localhost: No answer to the name lookup of "
                                      "localhost within 10000 ms"),
                1u);
    }
    resolver.release();
    EXPECT_TRUE(testing_support::waitForThreadsNamed("name lookup", 0));
  }
}

// The application's quit while a frame trickles in from the session server, holding the login's call behind it: the
// quit gives the frame up at once, where the frame would otherwise have 10 s to complete, and the login fails at once.
TEST_F(VisioClientLoginFaultTest, AQuitEndsTheReadingOfATricklingFrameAndTheLoginBehindItAtOnce) {
  // Sees a notification the session thread dispatches while no call is in progress.
  struct Seen : ZenListener<unsigned char> {
    std::atomic<int> count{0};
    void update(unsigned char, void*) override { ++count; }
  } seen;
  ASSERT_TRUE(core->startQZLib());
  system->addListener(13, &seen);
  ASSERT_TRUE(server.waitForConnections(1));
  const std::string frame = FakeSessionServer::replyFrame(
      0, QZSystem::kConnectCall, *testing_support::makeList(ZenInt4(1), ZenBool(true)));
  // One write: having dispatched the notification, the session thread goes on into the frame begun behind it.
  ASSERT_TRUE(server.pushRaw(FakeSessionServer::notificationFrame(13, *testing_support::makeList(ZenInt4(1))) +
                             frame.substr(0, 6)));
  std::vector<std::string> pieces;
  for (size_t offset = 6; offset < frame.size(); ++offset) pieces.push_back(frame.substr(offset, 1));
  // Ends once a write meets the link the client closed.
  std::thread trickle([&] { server.pushInPieces(pieces, std::chrono::milliseconds(500)); });
  ASSERT_TRUE(waitUntil([&] { return seen.count == 1; }));
  LogCapture log;
  std::future<bool> loggedIn = std::async(std::launch::async, [&] { return core->connectQZLib("alice", "secret"); });

  const auto start = Clock::now();
  core->interruptSession();
  const long long interrupted = millisecondsSince(start);
  const bool ended = loggedIn.wait_for(testing_support::patience(std::chrono::seconds(2))) == std::future_status::ready;
  const long long elapsed = millisecondsSince(start);
  trickle.join();
  std::printf("trickling frame: the quit returned after %lld ms, the login %lld ms after it\n", interrupted, elapsed);
  EXPECT_LT(interrupted, testing_support::patience(std::chrono::seconds(2)).count());
  EXPECT_TRUE(ended);
  EXPECT_FALSE(loggedIn.get());
  EXPECT_EQ(log.count("QZlib: a frame left incomplete by the stop"), 1u);
  EXPECT_FALSE(system->isAlive());
  // Nothing read as a lost server.
  EXPECT_TRUE(messageTypes().empty());
  system->removeListener(13, &seen);
}
