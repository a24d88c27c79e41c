#include "QZSystemTestSupport.h"

#include "FakeClock.h"
#include "QZCallException.h"
#include "QZReplyStatus.h"
#include "StallingTlsHost.h"
#include "UnacceptingListener.h"
#include "ZenCancellation.h"
#include "ZenRaw.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace qz_test;
using namespace std::chrono_literals;
using testing_support::StallingTlsHost;

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The lines captured that begin with the origin and give the error.
size_t linesOf(testing_support::LogCapture& log, const std::string& origin, const std::string& error) {
  size_t count = 0;
  for (const std::string& line : log.lines()) {
    count += line.starts_with(origin) && line.find(error) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Servers that stall, trickle, flood or break, played against the session link.
class QZSessionLinkFaultTest : public QZSystemFixture {
 protected:
  // The reply time-out of these tests, which also bounds the handshake of Initialize.
  static constexpr uint32_t kReplyTimeoutSeconds = 1;

  void SetUp() override {
    QZSystemFixture::SetUp();
    system->SetReplyTimeout(kReplyTimeoutSeconds);
  }

  // Connects to a server that answers: the reply time-out bounds its whole handshake, which will come, so the opening
  // takes the test kit's patience, as a loaded machine may need; the calls then keep the time-out the test set.
  void connect(FakeSessionServer& target) {
    const uint32_t replyTimeout = system->GetReplyTimeout();
    system->SetReplyTimeout(static_cast<uint32_t>(testing_support::patience().count() / 1000));
    QZSystemFixture::connect(target);
    system->SetReplyTimeout(replyTimeout);
  }
};

}  // namespace

// Both connections of the link, the first one's (Initialize) and the move to IPv6's (Connect), against servers that
// stall the handshake or trickle it: each ends within the reply time-out, whatever the server sends, while one that
// completes slowly but whole is made.
TEST_F(QZSessionLinkFaultTest, EachHandshakeEndsWithinTheReplyTimeOutOrConnectsWhenSlowButWhole) {
  const std::optional<ZenInet> dual = dualStackLoopback(server);
  struct Row {
    const char* name;
    StallingTlsHost::Stall stall;
    std::chrono::milliseconds interval;
    size_t chunkBytes;  // the relay's
    bool connects;
  };
  const Row rows[] = {
      {"silent after the hello", StallingTlsHost::Stall::kSilent, 1s, 0, false},
      {"stalled mid-handshake", StallingTlsHost::Stall::kMidHandshake, 1s, 0, false},
      {"trickling a byte every 100 ms", StallingTlsHost::Stall::kTrickle, 100ms, 0, false},
      {"relaying 64 bytes every 20 ms", StallingTlsHost::Stall::kSlowRelay, 20ms, 64, true},
  };
  for (const bool move : {false, true}) {
    size_t timeOuts = 0;
    if (move && !dual) {
      std::printf("no ::1 on this host: the IPv6 move's rows are not run\n");
      continue;
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(move ? "move to IPv6, " : "Initialize, ") + row.name);
      StallingTlsHost host(row.stall, row.interval, server.port(), row.chunkBytes,
                           move ? StallingTlsHost::Loopback::kIPv6 : StallingTlsHost::Loopback::kIPv4);
      if (move) {
        connect(server);
        // Connected: only the stored address and port change, to the host's ::1 and its port.
        system->Initialize(*dual, host.port(), 2, clientContext.get());
      }
      // The made row's bound is not what it is about: a loaded machine may take more than the stalled rows' second.
      system->SetReplyTimeout(row.connects ? testing_support::patience().count() / 1000 : kReplyTimeoutSeconds);
      const auto start = Clock::now();
      bool threw = false;
      try {
        if (move) {
          system->Connect("alice", "secret");
        } else {
          system->Initialize(loopback(), host.port(), 2, clientContext.get());
        }
      } catch (const ZenSocketException&) {
        threw = true;
      }
      const long long elapsed = millisecondsSince(start);
      std::printf("%s, %s: handshake %s after %lld ms\n", move ? "move to IPv6" : "Initialize", row.name,
                  row.connects ? "made" : "failed", elapsed);
      // The host counts the hello on its own thread, which a loaded machine may run after the client gave up.
      EXPECT_TRUE(waitUntil([&] { return host.helloCount() == 1u; })) << host.helloCount();
      if (row.connects) {
        EXPECT_FALSE(threw);
        EXPECT_TRUE(system->IsLinkUp());
        // The move logged in on its connection, through the relay.
        if (move) {
          EXPECT_TRUE(server.waitForCall(QZSystem::kConnectCall, 2).has_value());
        }
      } else {
        // Exact on the lower side; the upper side allows the test kit's patience, which a loaded machine may take.
        EXPECT_GE(elapsed, kReplyTimeoutSeconds * 1000);
        EXPECT_LT(elapsed, kReplyTimeoutSeconds * 1000 + testing_support::patienceMilliseconds());
        EXPECT_EQ(linesOf(log, move ? "Unable to connect to " : "QZLib: ZenSocketException in Initialize: ",
                          ": TLS handshake timed out"),
                  ++timeOuts);
        // The failed move keeps the first connection, logged in; a failed Initialize has none.
        EXPECT_EQ(threw, !move);
        EXPECT_EQ(system->IsLinkUp(), move);
      }
      system->Stop();
    }
  }
  if (dual) ZenSocket::resetNetworkCompatibility();
}

// An opening ends at once when cut: by a Stop from another thread, during the first connection's handshake or the
// move to IPv6's, or by the caller's cancellation, also one cancelled before Initialize, when it does not even
// connect. A
// new opening then connects, with a cancellation of its own.
TEST_F(QZSessionLinkFaultTest, ACutEndsAnOpeningAtOnceAndALaterOneConnects) {
  const std::optional<ZenInet> dual = dualStackLoopback(server);
  const std::chrono::milliseconds quitBound = testing_support::patience(2s);
  // Only the cut ends the handshakes within the quit's bound; without it they would end, later, at this one.
  system->SetReplyTimeout(static_cast<uint32_t>(3 * quitBound.count() / 1000));
  enum class Cut { kStop, kCancellation, kCancellationBefore };
  struct Row {
    const char* name;
    bool move;
    Cut cut;
  };
  const Row rows[] = {
      {"Stop during Initialize's handshake", false, Cut::kStop},
      {"Stop during the move to IPv6's handshake", true, Cut::kStop},
      {"the caller's cancellation during Initialize's handshake", false, Cut::kCancellation},
      {"the caller's cancellation before Initialize", false, Cut::kCancellationBefore},
  };
  for (const Row& row : rows) {
    if (row.move && !dual) continue;
    SCOPED_TRACE(row.name);
    StallingTlsHost host(StallingTlsHost::Stall::kTrickle, 100ms, 0, 0,
                         row.move ? StallingTlsHost::Loopback::kIPv6 : StallingTlsHost::Loopback::kIPv4);
    if (row.move) {
      connect(server);
      system->Initialize(*dual, host.port(), 2, clientContext.get());
    }
    ZenCancellation cancellation;
    if (row.cut == Cut::kCancellationBefore) cancellation.cancel();
    auto opening = std::async(std::launch::async, [&] {
      try {
        if (row.move) {
          system->Connect("alice", "secret");
        } else {
          system->Initialize(loopback(), host.port(), 2, clientContext.get(), &cancellation);
        }
      } catch (const ZenSocketException& error) {
        return std::string(error.what()).substr(0, std::string(error.what()).find('\n'));
      }
      return std::string("returned");
    });
    auto start = Clock::now();
    if (row.cut != Cut::kCancellationBefore) {
      // The handshake is under way.
      ASSERT_TRUE(waitUntil([&] { return host.helloCount() == 1; }));
      start = Clock::now();
      if (row.cut == Cut::kStop) {
        system->Stop();
      } else {
        cancellation.cancel();
      }
    }
    ASSERT_EQ(opening.wait_for(quitBound), std::future_status::ready);
    const long long elapsed = millisecondsSince(start);
    std::printf("%s: the opening ended %lld ms after the cut\n", row.name, elapsed);
    if (row.move) {
      // The move's failures never leave Connect.
      EXPECT_EQ(opening.get(), "returned");
      EXPECT_EQ(linesOf(log, "Unable to connect to ", ": TLS handshake cancelled"), 1u);
    } else if (row.cut == Cut::kCancellationBefore) {
      EXPECT_EQ(opening.get(), "Unable to connect to 127.0.0.1:" + std::to_string(host.port()));
    } else {
      EXPECT_EQ(opening.get(), "TLS handshake cancelled");
    }
    // Cut before it began, it did not even connect.
    EXPECT_EQ(host.helloCount(), row.cut == Cut::kCancellationBefore ? 0u : 1u);
    EXPECT_FALSE(system->IsLinkUp());
    system->Stop();
  }
  EXPECT_EQ(linesOf(log, "QZLib: ZenSocketException in Initialize: ", ": TLS handshake cancelled"), 2u);
  EXPECT_EQ(linesOf(log, "QZLib: ZenSocketException in Initialize: ", ": Unable to connect to 127.0.0.1:"), 1u);
  if (dual) ZenSocket::resetNetworkCompatibility();
  connect(server);
  EXPECT_EQ(call(QZSystem::kMaxVideosCall), "0/12 { 4 }");
}

// Both connections of the link against a server whose accept queue is full, which drops the connection request
// unanswered (the system would retry it for minutes): the opening fails at the reply time-out, or at once for a Stop
// 100 ms in, whether the client's own probe filled the last slot (a backlog of 0) or the queue was full before it.
// The failed move keeps the first connection; a Stop leaves no session thread.
TEST_F(QZSessionLinkFaultTest, AnOpeningToAFullAcceptQueueEndsAtTheReplyTimeOutOrAtOnceForAStop) {
  const std::optional<ZenInet> dual = dualStackLoopback(server);
  struct Row {
    const char* name;
    int backlog;
    bool filledBefore;
    bool stop;
  };
  const Row rows[] = {
      {"the probe fills the last slot", 0, false, false},
      {"the probe fills the last slot, Stop 100 ms in", 0, false, true},
      {"full before the client", 1, true, false},
      {"full before the client, Stop 100 ms in", 1, true, true},
  };
  for (const bool move : {false, true}) {
    if (move && !dual) {
      std::printf("no ::1 on this host: the IPv6 move's rows are not run\n");
      continue;
    }
    for (const Row& row : rows) {
      const std::string name = std::string(move ? "move to IPv6, " : "Initialize, ") + row.name;
      SCOPED_TRACE(name);
      testing_support::UnacceptingListener listener(
          row.backlog, move ? testing_support::UnacceptingListener::Loopback::kIPv6
                            : testing_support::UnacceptingListener::Loopback::kIPv4);
      if (row.filledBefore) listener.fill();
      if (move) {
        connect(server);
        // Connected: only the stored address and port change, to ::1 and the listener's port.
        system->Initialize(*dual, listener.port(), 2, clientContext.get());
      }
      const std::string reason = ZenSocketException(row.stop ? EINTR : ETIMEDOUT).what();
      const size_t failuresBefore = linesOf(log, "Unable to connect to ", reason);
      const auto start = Clock::now();
      auto opening = std::async(std::launch::async, [&] {
        try {
          if (move) {
            system->Connect("alice", "secret");
          } else {
            system->Initialize(loopback(), listener.port(), 2, clientContext.get());
          }
        } catch (const ZenSocketException& error) {
          return std::string(error.what());
        }
        return std::string("returned");
      });
      auto stoppedAt = start;
      if (row.stop) {
        std::this_thread::sleep_for(100ms);
        stoppedAt = Clock::now();
        system->Stop();
      }
      ASSERT_EQ(opening.wait_for(row.stop ? testing_support::patience(2s) : testing_support::patience()),
                std::future_status::ready);
      const long long elapsed = millisecondsSince(start);
      const long long sinceStop = millisecondsSince(stoppedAt);
      const std::string outcome = opening.get();
      std::printf("%s: the opening failed after %lld ms (%lld ms after the Stop)\n", name.c_str(), elapsed,
                  row.stop ? sinceStop : 0);
      if (move) {
        // The move's failures never leave Connect.
        EXPECT_EQ(outcome, "returned");
        EXPECT_EQ(linesOf(log, "Unable to connect to ", "Unable to connect to ::1:" + std::to_string(listener.port())),
                  1u);
        EXPECT_EQ(linesOf(log, "Unable to connect to ", reason), failuresBefore + 1);
        EXPECT_EQ(system->IsLinkUp(), !row.stop);
      } else {
        EXPECT_EQ(outcome.rfind("Unable to connect to 127.0.0.1:" + std::to_string(listener.port()), 0), 0u) << outcome;
        EXPECT_NE(outcome.find(reason), std::string::npos) << outcome;
        EXPECT_FALSE(system->IsLinkUp());
      }
      if (!row.stop) {
        // Exact on the lower side; the upper side allows the test kit's patience, which a loaded machine may take.
        EXPECT_GE(elapsed, kReplyTimeoutSeconds * 1000);
        EXPECT_LT(elapsed, kReplyTimeoutSeconds * 1000 + testing_support::patienceMilliseconds());
      }
      system->Stop();
      EXPECT_FALSE(system->isAlive());
    }
  }
  if (dual) ZenSocket::resetNetworkCompatibility();
}

// A connection whose handshake ends as a Stop begins is closed with that Stop, whichever comes first: installed
// after the Stop took the connection, it would outlive it with nothing to wake the calls made on it. The Stop comes
// as the server ends its side of the handshake, about when the client installs the connection.
TEST_F(QZSessionLinkFaultTest, AConnectionOpenedAsAStopBeginsDoesNotOutliveIt) {
  constexpr size_t kTries = 20;
  // Each opening must reach the server, connect and handshake alike, which a loaded machine may take more than the
  // stalled rows' second for: the race with the Stop is the point here, not the bound.
  system->SetReplyTimeout(static_cast<uint32_t>(testing_support::patience().count() / 1000));
  for (size_t tried = 0; tried < kTries; ++tried) {
    auto opening = std::async(std::launch::async, [&] {
      try {
        system->Initialize(loopback(), server.port(), 2, clientContext.get());
      } catch (const ZenSocketException&) {
      }
    });
    ASSERT_TRUE(server.waitForConnections(tried + 1));
    system->Stop();
    opening.get();
    EXPECT_FALSE(system->IsLinkUp());
    EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
  }
}

TEST_F(QZSessionLinkFaultTest, FrameTrickledPastItsDeadlineClosesTheLink) {
  testing_support::ScopedFakeClock& clock = useFakeClock();
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  const std::vector<uint8_t> payload(8192, 0x5A);
  const std::string frame = FakeSessionServer::notificationFrame(13, *makeList(ZenRaw(payload.data(), payload.size())));
  std::vector<std::string> pieces;
  for (size_t offset = 0; offset < frame.size(); offset += 16) pieces.push_back(frame.substr(offset, 16));
  // Each piece arrives well within a read's reach, so only a deadline counted from the first byte ends the frame.
  // False once a write meets the link the client closed.
  std::atomic<bool> wholeFrameSent{false};
  std::thread trickle([&] { wholeFrameSent = server.pushInPieces(pieces, 10ms); });
  // The frame's 10 s pass on the fake clock while the pieces still come.
  const bool lost = testing_support::runUntil([&] { return events.count(QZSystem::kDisconnectedEvent) > 0; },
                                              [&] { (*clock).advance(50ms); }, 20s);
  trickle.join();
  EXPECT_TRUE(lost);
  EXPECT_FALSE(wholeFrameSent) << "the link was lost only once the whole frame had trickled in";
  EXPECT_TRUE(log.contains("QZlib: a frame stayed incomplete for 10 s"));
  ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); }));
}

// A Stop while a frame is still arriving gives its rest up at once, long before the frame's own deadline: the session
// thread leaves, and as a stop is no loss, nobody hears of one. Nor of the end of a client destroyed without a Stop.
TEST_F(QZSessionLinkFaultTest, AStopOrTheEndGivesUpAFrameStillArrivingAtOnceAndReportsNoLoss) {
  // The frame's 10 s never pass: only the stop can end it.
  useFakeClock();
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed without a Stop" : "Stop");
    EventRecorder application;
    system->addListener(13, &application);
    connect(server);
    ASSERT_TRUE(server.waitForConnections(destroyed ? 2 : 1));
    const std::vector<uint8_t> payload(8192, 0x5A);
    const std::string frame =
        FakeSessionServer::notificationFrame(13, *makeList(ZenRaw(payload.data(), payload.size())));
    // One write: the session thread, having dispatched the whole notification, goes on into the frame begun behind it.
    constexpr size_t kBegun = 64;
    ASSERT_TRUE(
        server.pushRaw(FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(1))) + frame.substr(0, kBegun)));
    std::vector<std::string> pieces;
    for (size_t offset = kBegun; offset < frame.size(); offset += 16) pieces.push_back(frame.substr(offset, 16));
    // Ends once a write meets the link the client closed.
    std::thread trickle([&] { server.pushInPieces(pieces, 20ms); });
    ASSERT_TRUE(application.waitFor(13));

    const auto start = Clock::now();
    if (destroyed) {
      system.reset();
      QZSystem::ReleaseInstance();
    } else {
      system->Stop();
    }
    const long long elapsed = millisecondsSince(start);
    trickle.join();
    std::printf("a frame still arriving: %s returned after %lld ms\n", destroyed ? "the destruction" : "Stop",
                elapsed);
    EXPECT_LT(elapsed, testing_support::patience(2s).count());
    EXPECT_EQ(log.count("QZlib: a frame left incomplete by the stop"), destroyed ? 2u : 1u);
    EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 0u);
    EXPECT_EQ(application.count(13), 1u);
    if (destroyed) {
      system = QZSystem::GetInstance(0);
      system->GetSTUNManager().SetPort(0);
      system->addListener(QZSystem::kDisconnectedEvent, &events);
    } else {
      system->removeListener(13, &application);
    }
  }
}

TEST_F(QZSessionLinkFaultTest, ANotificationBeforeAFailingFrameReachesTheApplicationBeforeTheLoss) {
  testing_support::ScopedFakeClock& clock = useFakeClock();
  // Sees the status change and the loss of the link, in their order.
  EventRecorder application;
  system->addListener(13, &application);
  system->addListener(QZSystem::kDisconnectedEvent, &application);
  // The server answers no call: a call from another thread waits until the link is lost.
  server.setHandler(12, [](const FakeCall&) { return FakeReply::none(); });
  struct Case {
    const char* name;
    uint32_t length;  // announced by the frame after the notification
    bool trickled;    // its bytes keep coming, too slowly to make the frame within its 10 s
    bool calling;     // a call from another thread is waiting for its reply meanwhile
  };
  const Case cases[] = {
      {"4 GiB", 0xFFFFFFFF, false, false},
      {"2 GiB", 0x80000000, false, false},
      {"16 MiB + 1", ZenMessage::kMaxLength + 1, false, false},
      {"16 MiB trickled past its deadline", ZenMessage::kMaxLength, true, false},
      {"4 GiB during a call", 0xFFFFFFFF, false, true},
      {"16 MiB trickled past its deadline during a call", ZenMessage::kMaxLength, true, true},
  };
  // Wakes a call still waiting when a check of its case fails, so that leaving the case does not wait for it.
  struct PendingCall {
    QZSystem& system;
    std::future<std::string> result;
    ~PendingCall() {
      if (result.valid() && result.wait_for(0s) != std::future_status::ready) system.OnDisconnect();
    }
  };
  size_t connections = 0;
  size_t calls = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t before = application.events().size();
    connect(server);
    ASSERT_TRUE(server.waitForConnections(++connections));
    // As the operations make it: a lost link ends in OnDisconnect on the caller's thread. Its time-out outlasts
    // the frame's 10 s on the fake clock.
    PendingCall pending{*system, {}};
    if (test.calling) {
      pending.result = std::async(std::launch::async, [&] {
        try {
          return call(12, 60);
        } catch (const ZenSocketException&) {
          system->OnDisconnect();
          return std::string("connection lost");
        }
      });
      ASSERT_TRUE(server.waitForCall(12, ++calls));
    }
    std::string field(4, '\0');
    for (int index = 0; index < 4; ++index) field[index] = static_cast<char>(test.length >> (8 * index));
    // One write, so that one read meets the whole notification and the start of the failing frame.
    const int status = static_cast<int>(connections);
    ASSERT_TRUE(
        server.pushRaw(FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(status))) + field + "start"));
    std::thread trickle;
    if (test.trickled) {
      trickle = std::thread([&] { server.pushInPieces(std::vector<std::string>(100, std::string(16, 'x')), 10ms); });
    }
    // Without a call, whole, the notification goes out at once: the frame behind it does not hold it back while
    // it arrives. During a call it waits for the call, which the loss ends.
    if (!test.calling) {
      EXPECT_TRUE(application.waitFor(13, connections));
    }
    // The frame's 10 s pass on the fake clock.
    const bool lost = testing_support::runUntil(
        [&] { return application.events().size() > before + 1; }, [&] { (*clock).advance(1s); }, 20s);
    if (trickle.joinable()) trickle.join();
    ASSERT_TRUE(lost);
    if (test.calling) {
      ASSERT_EQ(pending.result.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(pending.result.get(), "connection lost");
    }
    ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); }));
    // The session thread raises the loss, and so does the caller's OnDisconnect: both after the notification.
    const std::vector<SeenEvent> seen = application.events();
    ASSERT_EQ(seen.size(), before + (test.calling ? 3 : 2));
    EXPECT_EQ(seen[before].code, 13);
    EXPECT_EQ(seen[before].data, "{ " + std::to_string(status) + " }");
    for (size_t index = before + 1; index < seen.size(); ++index)
      EXPECT_EQ(seen[index].code, QZSystem::kDisconnectedEvent);
    system->Stop();
    EXPECT_EQ(system->DroppedFrameCount(QZSystem::kDropLeftQueued), 0u);
  }
  system->removeListener(13, &application);
  system->removeListener(QZSystem::kDisconnectedEvent, &application);
}

TEST_F(QZSessionLinkFaultTest, AFloodOfMalformedNotificationsIsLoggedAsSummariesThatKeepEveryCount) {
  constexpr uint64_t kEach = 5000;
  EventRecorder listener;
  system->addListener(13, &listener);
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  // The contact manager follows its notifications once it has loaded its directories.
  system->GetContactManager().LoadDirectories();
  struct Drop {
    std::string cause;
    std::string frame;
  };
  const Drop drops[] = {
      // A list announcing two items that holds one.
      {QZSystem::kDropUnreadable, std::string("\x0a\x00\x00\x00\x02\x0d\x08\x02\x00\x01\x01\x00\x00\x00", 14)},
      {QZSystem::kDropOwnEventCode,
       FakeSessionServer::notificationFrame(QZSystem::kDisconnectedEvent, *makeList(ZenInt4(1)))},
      // A contact connected without its addresses.
      {QZSystem::IgnoredNotificationCause(2), FakeSessionServer::notificationFrame(2, *makeList(ZenInt4(7)))},
  };
  std::string flood;
  for (uint64_t round = 0; round < kEach; ++round)
    for (const Drop& drop : drops) flood += drop.frame;
  flood += FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(1)));
  const size_t linesBefore = log.lines().size();
  ASSERT_TRUE(server.pushRaw(flood));
  ASSERT_TRUE(listener.waitFor(13));
  system->Stop();

  // A few summaries, however long the flood: the rest of each cause is logged when the session thread leaves.
  const std::vector<std::string> lines = log.lines();
  std::printf("%llu malformed notifications of each of %zu causes: %zu log lines\n",
              static_cast<unsigned long long>(kEach), std::size(drops), lines.size() - linesBefore);
  EXPECT_LT(lines.size() - linesBefore, 100u);
  for (const Drop& drop : drops) {
    SCOPED_TRACE(drop.cause);
    EXPECT_EQ(system->DroppedFrameCount(drop.cause), kEach);
    uint64_t logged = 0;
    for (const std::string& line : lines) {
      unsigned long long count = 0;
      char item[32] = {};
      if (std::sscanf(line.c_str(), "Dropped %llu %31[a-z](s) since the last report: ", &count, item) != 2) continue;
      if (line.find(": " + drop.cause + " (last from ") == std::string::npos) continue;
      EXPECT_STREQ(item, "frame");
      logged += count;
    }
    EXPECT_EQ(logged, kEach);
  }
  system->removeListener(13, &listener);
}

TEST_F(QZSessionLinkFaultTest, AFloodOfNotificationsHoldsNoReplyBehindIt) {
  constexpr int kNotifications = 20000;
  EventRecorder listener;
  system->addListener(13, &listener);
  server.setHandler(12, [](const FakeCall&) { return FakeReply::ok(makeList(ZenInt4(7))); });
  connect(server);
  // The conference client's pace: one pass every 100 ms.
  system->SetLoopPeriod(100);
  ASSERT_TRUE(server.waitForConnections(1));
  std::string flood;
  for (int value = 0; value < kNotifications; ++value)
    flood += FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(value)));
  ASSERT_TRUE(server.pushRaw(flood));
  const auto start = Clock::now();
  // The reply comes behind every notification.
  EXPECT_EQ(call(12, 10), "0/12 { 7 }");
  const long long replied = millisecondsSince(start);
  ASSERT_TRUE(listener.waitFor(13, kNotifications));
  const long long dispatched = millisecondsSince(start);
  std::printf("%d notifications: the reply behind them after %lld ms, all dispatched after %lld ms\n", kNotifications,
              replied, dispatched);
  const std::vector<SeenEvent> seen = listener.events();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kNotifications));
  for (int value = 0; value < kNotifications; ++value)
    ASSERT_EQ(seen[value].data, "{ " + std::to_string(value) + " }") << "dispatched out of order";
  system->removeListener(13, &listener);
}

TEST_F(QZSessionLinkFaultTest, LoginAgainstAFaultyServerEndsWithinTheReplyTimeOutWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(FakeSessionServer&)> fault;
    const char* outcome;
  };
  const Case cases[] = {
      {"silent after the handshake", [](FakeSessionServer& target) { target.setSilent(true); }, "time-out"},
      {"reset during the login",
       [](FakeSessionServer& target) {
         target.setHandler(QZSystem::kConnectCall, [&target](const FakeCall&) {
           target.closeConnection(true);
           return FakeReply::none();
         });
       },
       "connection lost"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeSessionServer target;
    test.fault(target);
    connect(target);
    std::string outcome = "logged in";
    const auto start = Clock::now();
    try {
      system->Connect("alice", "secret");
    } catch (const QZCallException& error) {
      outcome = error.getCode() == static_cast<int32_t>(ZENREPLY_TIMEOUT) ? "time-out" : "refused";
    } catch (const ZenSocketException&) {
      outcome = "connection lost";
    }
    const long long elapsed = millisecondsSince(start);
    std::printf("%s: login ended (%s) after %lld ms\n", test.name, outcome.c_str(), elapsed);
    EXPECT_EQ(outcome, test.outcome);
    EXPECT_LT(elapsed, kReplyTimeoutSeconds * 1000 + testing_support::patienceMilliseconds());
    // One login call: no version-3 retry of a server that did not refuse.
    EXPECT_EQ(target.calls().size(), 1u);
    EXPECT_EQ(log.countStartingWith("Current server not compatible"), 0u);
    EXPECT_FALSE(system->IsConnected());
    system->Stop();
  }
  EXPECT_TRUE(log.contains("QZlib: no reply to call 0 within 1 s"));
}

TEST_F(QZSessionLinkFaultTest, OnDisconnectWakesACallWaitingForItsReply) {
  server.setSilent(true);
  connect(server);
  auto pending = std::async(std::launch::async, [&] {
    try {
      call(12, 60);
      return std::string("returned");
    } catch (const ZenSocketException&) {
      return std::string("connection lost");
    }
  });
  ASSERT_TRUE(server.waitForCall(12));
  const auto start = Clock::now();
  system->OnDisconnect();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), "connection lost");
  std::printf("waiting call woken %lld ms after OnDisconnect\n", millisecondsSince(start));
}

TEST_F(QZSessionLinkFaultTest, TheClientsOwnDisconnectionCodeFromTheServerIsDropped) {
  EventRecorder listener;
  system->addListener(13, &listener);
  server.setHandler(12, [](const FakeCall&) { return FakeReply::ok(makeList(ZenInt4(1))); });
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  ASSERT_TRUE(server.pushNotification(QZSystem::kDisconnectedEvent, *makeList(ZenInt4(1))));
  ASSERT_TRUE(server.pushNotification(13, *makeList(ZenInt4(2))));
  ASSERT_TRUE(listener.waitFor(13));
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 0u);
  EXPECT_EQ(system->DroppedFrameCount(QZSystem::kDropOwnEventCode), 1u);
  EXPECT_TRUE(system->isRunning());
  EXPECT_EQ(call(12), "0/12 { 1 }");
  system->removeListener(13, &listener);
}

TEST_F(QZSessionLinkFaultTest, InitializeReplacesAConnectionLostToTheServer) {
  struct Case {
    const char* name;
    std::function<void()> loss;
  };
  const Case cases[] = {
      {"reset by the server", [&] { server.closeConnection(true); }},
      {"given up by the client", [&] { system->OnDisconnect(); }},
  };
  auto answered = std::make_shared<std::atomic<int>>(0);
  server.setHandler(12, [answered](const FakeCall&) { return FakeReply::ok(makeList(ZenInt4(++*answered))); });
  // The next answer, read before the call that makes it: the two arguments of a comparison may be taken in
  // either order.
  const auto callAnswersNext = [&] {
    const std::string expected = "0/12 { " + std::to_string(*answered + 1) + " }";
    EXPECT_EQ(call(12), expected);
  };
  size_t connections = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    connect(server);
    ASSERT_TRUE(server.waitForConnections(++connections));
    callAnswersNext();
    test.loss();
    ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); }));
    // No Stop between: Initialize itself drops what is left of the lost link.
    connect(server);
    ASSERT_TRUE(server.waitForConnections(++connections));
    callAnswersNext();
    EXPECT_TRUE(system->IsLinkUp());
    system->Stop();
  }
}
