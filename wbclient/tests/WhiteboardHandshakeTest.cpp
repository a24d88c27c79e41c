// Every whiteboard handshake has a deadline for the whole of it, whatever the peer sends: the client's connection
// and each peer the host accepts. A peer that trickles holds no other peer and no lock, and the quit cuts a
// connection being opened at once.
#include "CMsgPing.h"
#include "CMsgServeurEnterSession.h"
#include "LogCapture.h"
#include "ManagerInstance.h"
#include "StallingTlsHost.h"
#include "TestSupport.h"
#include "TlsFrameClient.h"
#include "TlsFramePeer.h"
#include "UnacceptingListener.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"
#include "ZenSocketBase.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Named, as the tests of this folder are compiled together.
namespace whiteboard_handshake_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_support::LogCapture;
using testing_support::patience;
using testing_support::StallingTlsClient;
using testing_support::StallingTlsHost;
using testing_support::waitUntil;
using wb_test::hostCredential;
using wb_test::loopbackAddress;
using wb_test::ManagerInstance;
using wb_test::rootFile;

// Where the bound is the point: far longer than the stalls' pace, so that a bound on each read would never fire.
constexpr milliseconds kBound(300);
constexpr milliseconds kTrickleInterval(20);
// A relayed handshake's pace: a chunk each way every interval, so that its flights take a score of intervals.
constexpr size_t kRelayChunk = 64;
constexpr uint32_t kWhiteboardId = 31;

long long millisecondsOf(Clock::duration duration) {
  return static_cast<long long>(std::chrono::duration_cast<milliseconds>(duration).count());
}

int boundMs(milliseconds bound) { return static_cast<int>(bound.count()); }

whiteboard::WhiteBoardSettings clientSettings(milliseconds bound) {
  whiteboard::WhiteBoardSettings settings;
  settings.connectionTimeoutMs = boundMs(bound);
  return settings;
}

whiteboard::WhiteBoardSettings hostSettings(milliseconds bound) {
  whiteboard::WhiteBoardSettings settings;
  settings.port = 0;
  settings.peerHandshakeTimeoutMs = boundMs(bound);
  return settings;
}

std::vector<uint8_t> enterSessionFrame(uint32_t whiteboardId) {
  CMsgServeurEnterSession enter(whiteboardId);
  const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(enter);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

// A plain TCP connection to 127.0.0.1 that sends the bytes at once; tells whether the server ended it.
class PlainClient {
 public:
  PlainClient(uint16_t port, const std::string& bytes) : descriptor(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  ~PlainClient() { ::close(descriptor); }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  bool isConnected() const { return connected; }
  // Reads what the server sends (an alert) until it closes.
  bool waitUntilEnded(milliseconds timeout) {
    return waitUntil(
        [&] {
          pollfd wait{descriptor, POLLIN, 0};
          if (::poll(&wait, 1, 0) <= 0) return false;
          char bytes[512];
          const ssize_t got = ::recv(descriptor, bytes, sizeof(bytes), MSG_DONTWAIT);
          return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
        },
        timeout);
  }

 private:
  const int descriptor;
  bool connected = false;
};

// A stall, and a host that completes its handshake slowly but well within the bound, which must still be joined.
TEST(WhiteboardClientHandshakeTest, EachHandshakeEndsWithinItsBoundHoweverTheHostStallsAndASlowOneStillConnects) {
  testing_support::TlsFramePeer answering(hostCredential());
  struct Case {
    const char* name;
    StallingTlsHost::Stall stall;
    milliseconds bound;
    bool joins;
  };
  const Case cases[] = {
      {"silent host", StallingTlsHost::Stall::kSilent, kBound, false},
      {"host trickling a byte every 20 ms", StallingTlsHost::Stall::kTrickle, kBound, false},
      {"host completing slowly", StallingTlsHost::Stall::kSlowRelay, patience(), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    StallingTlsHost host(test.stall, kTrickleInterval, answering.port(), kRelayChunk);
    ManagerInstance manager(clientSettings(test.bound));
    const Clock::time_point start = Clock::now();
    const bool joined = manager->joinSession(kWhiteboardId, loopbackAddress(), host.port()) != nullptr;
    const Clock::duration elapsed = Clock::now() - start;
    std::printf("whiteboard client, %s: handshake %s after %lld ms (bound %lld ms)\n", test.name,
                joined ? "completed" : "failed", millisecondsOf(elapsed), millisecondsOf(test.bound));
    EXPECT_EQ(joined, test.joins);
    // The host counts the hello on its own thread, which a loaded machine may run after the client gave up.
    EXPECT_TRUE(waitUntil([&] { return host.helloCount() == 1u; })) << host.helloCount();
    if (test.joins) {
      // Slower than the stalls' bound, and connected all the same: the host hears the enter-session.
      EXPECT_GE(elapsed, kBound);
      EXPECT_TRUE(waitUntil([&] { return answering.connectionCount() == 1 && !answering.frames(0).empty(); }));
      continue;
    }
    EXPECT_GE(elapsed, test.bound);
    EXPECT_LT(elapsed, test.bound + patience());
    EXPECT_EQ(log.countStartingWith("Socket exception: TLS handshake timed out"), 1u)
        << testing::PrintToString(log.lines());
    EXPECT_EQ(manager->findSession(kWhiteboardId), nullptr);
  }
}

// Each accepted peer's handshake is bounded from its acceptance. A peer that sends no TLS, or goes half-way, is
// dropped at once; a slow one that completes within the bound enters its session.
TEST(WhiteboardHostHandshakeTest, EachPeersHandshakeEndsWithinItsBoundHoweverThePeerStallsAndASlowOneStillEnters) {
  struct Case {
    const char* name;
    StallingTlsClient::Stall stall;
  };
  const Case stalls[] = {{"silent peer", StallingTlsClient::Stall::kSilent},
                         {"peer trickling a byte every 20 ms", StallingTlsClient::Stall::kTrickle}};
  for (const Case& test : stalls) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    ManagerInstance manager(hostSettings(kBound));
    StallingTlsClient peer(manager.listen(), test.stall, kTrickleInterval);
    ASSERT_TRUE(peer.waitUntilEnded(kBound + patience()));
    std::printf("whiteboard host, %s: handshake failed after %lld ms (bound %lld ms), %zu bytes trickled\n", test.name,
                static_cast<long long>(peer.connectedFor().count()), millisecondsOf(kBound), peer.sentCount());
    EXPECT_GE(peer.connectedFor(), kBound);
    EXPECT_EQ(log.count("TLS handshake timed out"), 1u) << testing::PrintToString(log.lines());
  }
  {
    SCOPED_TRACE("peer completing slowly");
    ManagerInstance manager(hostSettings(patience()));
    StallingTlsHost relay(StallingTlsHost::Stall::kSlowRelay, kTrickleInterval, manager.listen(), kRelayChunk);
    const Clock::time_point start = Clock::now();
    wb_test::TlsFrameClient peer(relay.port(), rootFile());
    const Clock::duration elapsed = Clock::now() - start;
    std::printf("whiteboard host, peer completing slowly: handshake completed after %lld ms (bound %lld ms)\n",
                millisecondsOf(elapsed), millisecondsOf(patience()));
    EXPECT_GE(elapsed, kBound);
    peer.write(enterSessionFrame(kWhiteboardId));
    EXPECT_TRUE(waitUntil([&] { return manager.peersInSession(kWhiteboardId).size() == 1; }));
  }
  {
    SCOPED_TRACE("peer that sends no TLS, and one that goes half-way");
    LogCapture log;
    ManagerInstance manager(hostSettings(patience()));
    const uint16_t port = manager.listen();
    // Each fails at its own error, long before the bound.
    const auto failures = [&] { return log.countStartingWith("SSL error"); };
    PlainClient plain(port, "GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(plain.isConnected());
    EXPECT_TRUE(plain.waitUntilEnded(patience()));
    EXPECT_TRUE(waitUntil([&] { return failures() == 1; })) << testing::PrintToString(log.lines());
    std::optional<StallingTlsClient> trickling;
    trickling.emplace(port, StallingTlsClient::Stall::kTrickle, kTrickleInterval);
    ASSERT_TRUE(waitUntil([&] { return trickling->sentCount() > 8; }));
    trickling.reset();
    EXPECT_TRUE(waitUntil([&] { return failures() == 2; })) << testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("TLS handshake timed out"), 0u);
  }
}

// A trickling peer holds neither the reading thread nor the manager lock: another peer connects, enters its session
// and is served meanwhile.
TEST(WhiteboardHostHandshakeTest, AHostWithATricklingPeerServesAnotherMeanwhile) {
  ManagerInstance manager(hostSettings(patience()));
  const uint16_t port = manager.listen();
  StallingTlsClient trickling(port, StallingTlsClient::Stall::kTrickle, kTrickleInterval);
  // Well under way on the host before the other peer comes; the outcome does not rest on it.
  ASSERT_TRUE(waitUntil([&] { return trickling.sentCount() > 8; }));
  const Clock::time_point start = Clock::now();
  wb_test::TlsFrameClient other(port, rootFile());
  other.write(enterSessionFrame(kWhiteboardId));
  ASSERT_TRUE(waitUntil([&] { return manager.peersInSession(kWhiteboardId).size() == 1; }));
  std::printf("whiteboard host: another peer entered %lld ms after it came while one trickled\n",
              millisecondsOf(Clock::now() - start));
  // The session writes to the peer that entered.
  manager->post(new CMsgPing, manager->getSessionSocket(kWhiteboardId));
  EXPECT_TRUE(waitUntil([&] { return other.frames().size() == 1; }));
  EXPECT_FALSE(trickling.waitUntilEnded(milliseconds(0)));
}

// The handshakes under way are capped: beyond the cap a new connection is closed at once, long before the bound, and
// the refusals are logged as summaries. A slot that frees lets a sound peer enter.
TEST(WhiteboardHostHandshakeTest, ConnectionsBeyondTheCapAreClosedAtOnceAndASoundPeerEntersOnceASlotFrees) {
  constexpr size_t kCap = 2;
  constexpr int kRefused = 20;
  LogCapture log;
  whiteboard::WhiteBoardSettings settings = hostSettings(patience());
  settings.peerHandshakeLimit = kCap;
  ManagerInstance manager(settings);
  const uint16_t port = manager.listen();
  std::optional<StallingTlsClient> first;
  first.emplace(port, StallingTlsClient::Stall::kSilent);
  StallingTlsClient second(port, StallingTlsClient::Stall::kSilent);
  // Accepted in the order they connected: the silent two hold both slots.
  for (int refused = 0; refused < kRefused; ++refused) {
    PlainClient beyond(port, "");
    ASSERT_TRUE(beyond.isConnected());
    EXPECT_TRUE(beyond.waitUntilEnded(patience()));
  }
  EXPECT_FALSE(second.waitUntilEnded(milliseconds(0)));
  const size_t summaries = log.countStartingWith("Dropped ");
  std::printf("whiteboard host at a cap of %zu: %d connections refused, %zu log lines for them\n", kCap, kRefused,
              summaries);
  EXPECT_GE(summaries, 1u) << testing::PrintToString(log.lines());
  EXPECT_LT(summaries, static_cast<size_t>(kRefused)) << testing::PrintToString(log.lines());

  // The silent peer that leaves fails its handshake, which frees its slot.
  first.reset();
  ASSERT_TRUE(waitUntil([&] { return log.countStartingWith("SSL error") == 1; }))
      << testing::PrintToString(log.lines());
  wb_test::TlsFrameClient sound(port, rootFile());
  sound.write(enterSessionFrame(kWhiteboardId));
  ASSERT_TRUE(waitUntil([&] { return manager.peersInSession(kWhiteboardId).size() == 1; }));
  manager->post(new CMsgPing, manager->getSessionSocket(kWhiteboardId));
  EXPECT_TRUE(waitUntil([&] { return sound.frames().size() == 1; }));
}

// An accept that keeps failing (here on a listening socket shut down under the host, as one that finds no descriptor
// free fails) pauses the listener, which stays readable, instead of spinning the reading thread on it: the failure
// is logged once, and the peers already in their session are served meanwhile.
TEST(WhiteboardHostHandshakeTest, AnAcceptThatKeepsFailingPausesTheListenerAndTheReadingThreadGoesOnServing) {
  LogCapture log;
  std::atomic<bool> threadKnown{false};
  clockid_t readingClock{};
  whiteboard::WhiteBoardSettings settings = hostSettings(patience());
  settings.peerMessageObserver = [&](CMessage&) {
    if (threadKnown) return;
    EXPECT_EQ(pthread_getcpuclockid(pthread_self(), &readingClock), 0);
    threadKnown = true;
  };
  ManagerInstance manager(settings);
  const uint16_t port = manager.listen();
  wb_test::TlsFrameClient sound(port, rootFile());
  sound.write(enterSessionFrame(kWhiteboardId));
  ASSERT_TRUE(waitUntil([&] { return manager.peersInSession(kWhiteboardId).size() == 1; }));
  ASSERT_TRUE(threadKnown);

  ASSERT_EQ(::shutdown(manager->getSocket()->getDescriptor(), SHUT_RDWR), 0);
  ASSERT_TRUE(waitUntil([&] { return log.countStartingWith("Unable to accept") == 1; }))
      << testing::PrintToString(log.lines());
  const auto window = milliseconds(500);
  const auto before = testing_support::processorTime(readingClock);
  // Not a synchronisation: the window over which the thread's processor time is measured.
  std::this_thread::sleep_for(window);
  const auto used = testing_support::processorTime(readingClock) - before;
  std::printf("whiteboard host with a failing accept: reading thread ran %lld us in %lld ms, %zu log lines\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(used).count()),
              millisecondsOf(window), log.countStartingWith("Unable to accept"));
  // The bound is what the test is about: a thread that spins on the listener runs about the whole window; a paused
  // one a few passes, and an accept a tick.
  EXPECT_LT(used, window / 2);
  EXPECT_EQ(log.countStartingWith("Unable to accept"), 1u) << testing::PrintToString(log.lines());
  manager->post(new CMsgPing, manager->getSessionSocket(kWhiteboardId));
  EXPECT_TRUE(waitUntil([&] { return sound.frames().size() == 1; }));
}

// Closing, or destroying, a hosting manager ends the handshakes under way: none becomes a peer.
TEST(WhiteboardHostHandshakeTest, ClosingOrDestroyingTheHostEndsTheHandshakesUnderWay) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    ManagerInstance manager(hostSettings(patience()));
    const uint16_t port = manager.listen();
    StallingTlsClient silent(port, StallingTlsClient::Stall::kSilent);
    StallingTlsClient trickling(port, StallingTlsClient::Stall::kTrickle, kTrickleInterval);
    ASSERT_TRUE(waitUntil([&] { return trickling.sentCount() > 8; }));
    if (destroy)
      manager.destroy();
    else
      manager->close();
    EXPECT_TRUE(silent.waitUntilEnded(patience()));
    EXPECT_TRUE(trickling.waitUntilEnded(patience()));
    if (!destroy) {
      EXPECT_TRUE(manager->getPears().empty());
    }
  }
}

// The quit cuts a connection whose handshake trickles at once, from another thread; the manager opens no connection
// from then on, and its threads end with it.
TEST(WhiteboardOpeningCutTest, ACutEndsATricklingHandshakeAtOnceAndEveryLaterOpening) {
  StallingTlsHost host(StallingTlsHost::Stall::kTrickle, kTrickleInterval);
  LogCapture log;
  {
    // Only the cut can end this handshake within the test.
    ManagerInstance manager(clientSettings(patience(std::chrono::seconds(60))));
    auto joining = std::async(std::launch::async, [&] {
      return manager->joinSession(kWhiteboardId, loopbackAddress(), host.port()) != nullptr;
    });
    ASSERT_TRUE(waitUntil([&] { return host.helloCount() == 1; }));
    const Clock::time_point cut = Clock::now();
    manager->cutOpeningConnections();
    ASSERT_EQ(joining.wait_for(patience(std::chrono::seconds(2))), std::future_status::ready);
    std::printf("whiteboard client: a cut trickling handshake ended %lld ms after the cut\n",
                millisecondsOf(Clock::now() - cut));
    EXPECT_FALSE(joining.get());
    EXPECT_EQ(log.countStartingWith("Socket exception: TLS handshake cancelled"), 1u)
        << testing::PrintToString(log.lines());

    // Cut for good: a later join fails without connecting.
    EXPECT_EQ(manager->joinSession(kWhiteboardId + 1, loopbackAddress(), host.port()), nullptr);
    EXPECT_EQ(log.count("Socket exception: connection cut"), 1u) << testing::PrintToString(log.lines());
    EXPECT_EQ(host.helloCount(), 1u);
  }
  EXPECT_TRUE(testing_support::waitForThreadsNamed("WhiteboardManager Thread", 0));
  EXPECT_TRUE(testing_support::waitForThreadsNamed("ZenSocketEventManager Thread", 0));
}

// A host whose accept queue is full drops the connection request unanswered, and the system would retry it for
// minutes: the join fails at the connection time-out, or at once when the quit cuts it 100 ms in, whether the client's
// own probe filled the last slot (a backlog of 0) or the queue was full before; the manager's threads end with it.
TEST(WhiteboardOpeningCutTest, AJoinToAFullAcceptQueueFailsAtItsBoundOrAtOnceWhenCut) {
  constexpr milliseconds kConnectionBound(1000);
  struct Row {
    const char* name;
    bool filledBefore;
    bool cut;
  };
  const Row rows[] = {
      {"the probe fills the last slot", false, false},
      {"the probe fills the last slot, cut 100 ms in", false, true},
      {"full before the client", true, false},
      {"full before the client, cut 100 ms in", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::UnacceptingListener host(0);
    if (row.filledBefore) host.fill();
    LogCapture log;
    {
      ManagerInstance manager(clientSettings(kConnectionBound));
      const Clock::time_point start = Clock::now();
      auto joining = std::async(std::launch::async, [&] {
        return manager->joinSession(kWhiteboardId, loopbackAddress(), host.port()) != nullptr;
      });
      Clock::time_point cut = start;
      if (row.cut) {
        std::this_thread::sleep_for(milliseconds(100));
        cut = Clock::now();
        manager->cutOpeningConnections();
      }
      ASSERT_EQ(joining.wait_for(row.cut ? patience(std::chrono::seconds(2)) : patience()),
                std::future_status::ready);
      const Clock::time_point ended = Clock::now();
      std::printf("whiteboard join, %s: failed after %lld ms (%lld ms after the cut)\n", row.name,
                  millisecondsOf(ended - start), row.cut ? millisecondsOf(ended - cut) : 0);
      EXPECT_FALSE(joining.get());
      const std::string failure = "Socket exception: Unable to connect to 127.0.0.1:" + std::to_string(host.port());
      EXPECT_EQ(log.countStartingWith(failure), 1u) << testing::PrintToString(log.lines());
      const std::string reason = ZenSocketException(row.cut ? EINTR : ETIMEDOUT).what();
      const std::vector<std::string> lines = log.lines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& line) {
                                return line.starts_with(failure) && line.find(reason) != std::string::npos;
                              }),
                1);
      if (!row.cut) {
        // Exact on the lower side; the upper side allows the test kit's patience, which a loaded machine may take.
        EXPECT_GE(ended - start, kConnectionBound);
        EXPECT_LT(ended - start, kConnectionBound + patience());
      }
    }
    EXPECT_TRUE(testing_support::waitForThreadsNamed("WhiteboardManager Thread", 0));
    EXPECT_TRUE(testing_support::waitForThreadsNamed("ZenSocketEventManager Thread", 0));
  }
}

// Closing the manager on another thread cuts a join under way instead of waiting for the rest of its handshake; the
// manager joins again afterwards.
TEST(WhiteboardOpeningCutTest, CloseCutsAJoinUnderWayAndLaterJoinsStillOpen) {
  StallingTlsHost trickling(StallingTlsHost::Stall::kTrickle, kTrickleInterval);
  testing_support::TlsFramePeer answering(hostCredential());
  LogCapture log;
  ManagerInstance manager(clientSettings(patience(std::chrono::seconds(60))));
  auto joining = std::async(std::launch::async, [&] {
    return manager->joinSession(kWhiteboardId, loopbackAddress(), trickling.port()) != nullptr;
  });
  ASSERT_TRUE(waitUntil([&] { return trickling.helloCount() == 1; }));
  const Clock::time_point start = Clock::now();
  manager->close();
  ASSERT_EQ(joining.wait_for(patience()), std::future_status::ready);
  std::printf("whiteboard client: close ended a trickling join after %lld ms\n", millisecondsOf(Clock::now() - start));
  EXPECT_FALSE(joining.get());
  EXPECT_EQ(log.countStartingWith("Socket exception: TLS handshake cancelled"), 1u);
  EXPECT_NE(manager->joinSession(kWhiteboardId, loopbackAddress(), answering.port()), nullptr);
}

}  // namespace whiteboard_handshake_test
