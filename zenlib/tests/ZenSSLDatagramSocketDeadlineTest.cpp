// A DTLS client's exchange with a server that keeps it going (HelloVerifyRequest after HelloVerifyRequest, a flight
// that never completes) ends at its deadline with its error, whatever the server sends; the client answers a few
// HelloVerifyRequests, not every one, and writes a bounded number of lines at debug level. A sound server, fast or
// slow, still completes the handshake. Time runs on a fake clock: each step advances it, then the client reads.
#include "ZenSSLDatagramSocket.h"

#include "DatagramPreamble.h"
#include "DtlsEndpoint.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "RawUdpPeer.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
// Its own names: the sources of a test program are compiled together a few at a time.
namespace handshake_deadline {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

constexpr FakeClock::Duration kNoAnswer = FakeClock::Duration::max();

// How the server behaves once it answered the client's preamble with its own.
enum class Server {
  HelloVerifyAtOnce,    // a HelloVerifyRequest at every step, each with a new cookie
  HelloVerifyLater,     // each hello answered with a HelloVerifyRequest 200 ms later
  FragmentEverySecond,  // a server hello that never completes, one fragment a second
};

struct Row {
  Server server;
  const char* name;
  milliseconds step;
};

struct Outcome {
  std::optional<milliseconds> ended;  // since the first preamble, on the fake clock
  std::string reason;
  std::string thrown;  // by a send once ended
  size_t hellos = 0;
  size_t lines = 0;
};

class ZenSSLDatagramSocketDeadlineTest : public testing::Test {
 protected:
  Outcome run(const Row& row) {
    ScopedFakeClock clock;
    LogCapture log(true);
    Outcome outcome;
    DtlsEndpoint client(*clientContext);
    RawUdpPeer server;
    const ZenPeerAddress serverAddress(ZenInet(0x7F000001), server.port());
    const auto start = clock->now();
    client.sendTo(server.port(), {1, 2, 3});
    std::optional<Bytes> lastHello;
    FakeClock::Duration answerAt = kNoAnswer;  // when the last hello gets its answer
    uint64_t recordNumber = 0;
    uint32_t offset = 0;
    auto lastFragment = clock->now();
    // Steps until well past the deadline: the client must have ended by then.
    const auto limit = std::chrono::seconds(ZenSSLDatagramSocket::kHandshakeDeadlineSeconds + 5);
    while (clock->now() - start < limit) {
      for (std::optional<Datagram> datagram = server.take(); datagram; datagram = server.take()) {
        if (isPreamble(datagram->bytes)) server.sendTo(client.port, preamble(1, 1, 0));
        if (!isClientHello(datagram->bytes)) continue;
        ++outcome.hellos;
        lastHello = datagram->bytes;
        if (row.server == Server::HelloVerifyLater) answerAt = clock->now() + milliseconds(200);
      }
      if (lastHello && row.server == Server::HelloVerifyAtOnce) {
        server.sendTo(client.port, helloVerifyRequest(handshakeMessageNumber(*lastHello), ++recordNumber));
      }
      if (clock->now() >= answerAt) {
        server.sendTo(client.port, helloVerifyRequest(handshakeMessageNumber(*lastHello), ++recordNumber));
        answerAt = kNoAnswer;
      }
      if (lastHello && row.server == Server::FragmentEverySecond &&
          clock->now() - lastFragment >= std::chrono::seconds(1)) {
        const Bytes fragment(100, 0x5A);
        server.sendTo(client.port, handshakeRecord(0, ++recordNumber, kServerHelloMessage, 16000, 0, offset, fragment));
        offset += static_cast<uint32_t>(fragment.size());
        lastFragment = clock->now();
      }
      // The client reads what came, then its socket is idle for the rest of the step.
      while (client.poll()) {
      }
      if (const std::optional<std::string> refusal = client.socket.refusalOf(serverAddress)) {
        outcome.ended = std::chrono::duration_cast<milliseconds>(clock->now() - start);
        outcome.reason = *refusal;
        break;
      }
      clock->advance(row.step);
    }
    outcome.thrown = thrownAs<ZenSSLSocketException>([&] { client.sendTo(server.port(), {4, 5, 6}); });
    outcome.lines = log.lines().size();
    return outcome;
  }

  ContextHolder clientContext = makeClient(ZEN_PROTOCOL_DTLS, caFile());
};

TEST_F(ZenSSLDatagramSocketDeadlineTest, AServerThatKeepsTheHandshakeGoingIsRefusedByTheDeadline) {
  const Row rows[] = {
      {Server::HelloVerifyAtOnce, "a HelloVerifyRequest every 10 ms", milliseconds(10)},
      {Server::HelloVerifyLater, "each hello answered 200 ms later", milliseconds(10)},
      {Server::FragmentEverySecond, "a server hello, one fragment a second", milliseconds(100)},
  };
  const auto deadline = std::chrono::seconds(ZenSSLDatagramSocket::kHandshakeDeadlineSeconds);
  std::printf("| server | ended after | ClientHellos sent | log lines (debug) | reason |\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = run(row);
    std::printf("| %s | %s | %zu | %zu | %s |\n", row.name,
                outcome.ended ? (std::to_string(outcome.ended->count()) + " ms").c_str() : "not ended", outcome.hellos,
                outcome.lines, outcome.reason.c_str());
    ASSERT_TRUE(outcome.ended);
    // Whole seconds of the clock: the deadline passes within its second, the pass that sees it within the step.
    EXPECT_LE(*outcome.ended, deadline + std::chrono::seconds(1) + row.step);
    EXPECT_NE(outcome.reason, "");
    EXPECT_NE(outcome.thrown.find(outcome.reason), std::string::npos) << outcome.thrown;
    // The first hello and one for each request answered, in each of the two attempts at most.
    EXPECT_LE(outcome.hellos, 2u * (ZenSSLDatagramSocket::kMaxHelloVerifyRequests + 1));
    EXPECT_LE(outcome.lines, 80u);
  }
}

// Each step the clock moves, then one side reads what came: a slow server sends a flight a second, as slow as a
// server can be without stalling the exchange (two whole seconds of silence restart it).
TEST_F(ZenSSLDatagramSocketDeadlineTest, SoundServersFastOrSlowStillComplete) {
  ContextHolder serverContext = makeServer(ZEN_PROTOCOL_DTLS);
  for (const milliseconds step : {milliseconds(0), milliseconds(1000)}) {
    SCOPED_TRACE(std::to_string(step.count()) + " ms a flight");
    ScopedFakeClock clock;
    LogCapture log(true);
    DtlsEndpoint client(*clientContext);
    DtlsEndpoint server(*serverContext);
    const auto start = clock->now();
    client.sendTo(server.port, {1, 2, 3});
    // The sides read in turn, so that each flight waits a step before it is read.
    for (bool serverTurn = true; server.delivered.empty() && clock->now() - start < std::chrono::seconds(30);
         serverTurn = !serverTurn) {
      clock->advance(step);
      DtlsEndpoint& reader = serverTurn ? server : client;
      while (reader.poll()) {
      }
    }
    const auto took = std::chrono::duration_cast<milliseconds>(clock->now() - start);
    std::printf("| sound server, %lld ms a flight | completed after %lld ms | %zu log lines (debug) |\n",
                static_cast<long long>(step.count()), static_cast<long long>(took.count()), log.lines().size());
    ASSERT_EQ(server.delivered.size(), 1u);
    EXPECT_EQ(server.delivered.front(), Bytes({1, 2, 3}));
    EXPECT_FALSE(client.socket.refusalOf(ZenPeerAddress(ZenInet(0x7F000001), server.port)));
    EXPECT_LT(took, std::chrono::seconds(ZenSSLDatagramSocket::kHandshakeDeadlineSeconds));
  }
}

}  // namespace handshake_deadline
}  // namespace
