// The media join against servers that keep the DTLS handshake going or send datagrams that deliver nothing: each
// join ends, by the handshake's deadline or the authentication's give-up, with its error, having sent a bounded
// number of ClientHellos and written a bounded number of lines at debug level. A sound server still joins. Time runs
// on a fake clock, moved a tenth of a second at each step of the server's play. Each step also sends the filter an
// empty datagram from a stray source, which ends the receive thread's readiness wait (300 ms of real time), and the
// clock moves on only once the filter has read every datagram sent to it, so that its passes keep up with the clock.
#include "NetworkFilter.h"

#include "DatagramPreamble.h"
#include "DroppingRelay.h"
#include "FakeClock.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "FirstAnswer.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "MCUPing.h"
#include "RawUdpPeer.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "UdpReceiveQueue.h"
#include "ZenSSLContext.h"
#include "ZenSSLDatagramSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
// Its own names: the sources of a test program are compiled together a few at a time.
namespace dtls_join {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

constexpr FakeClock::Duration kNoAnswer = FakeClock::Duration::max();

constexpr milliseconds kStep{100};

// An application-data record of epoch 1 that no key decrypts.
Bytes undecryptableRecord(uint64_t recordNumber) {
  Bytes record = {23, 0xFE, 0xFD, 0, 1};
  for (int shift = 40; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(recordNumber >> shift));
  record.insert(record.end(), {0, 48});
  for (uint8_t index = 0; index < 48; ++index) record.push_back(static_cast<uint8_t>(recordNumber + index));
  return record;
}

enum class Server {
  HelloVerifyAtOnce,               // every ClientHello answered at once with a HelloVerifyRequest
  HelloVerifyLater,                // the same, 200 ms later
  FragmentEverySecond,             // a server hello that never completes, one fragment a second
  UndecryptableRecords,            // a sound handshake, then undecryptable records every 100 ms; nothing answered
  HandshakeRecordsAfterHandshake,  // the same with handshake records
  Sound,                           // a sound handshake with one cookie exchange, everything answered
};

const char* nameOf(Server server) {
  switch (server) {
    case Server::HelloVerifyAtOnce:
      return "every ClientHello answered at once with a HelloVerifyRequest";
    case Server::HelloVerifyLater:
      return "the same, 200 ms later";
    case Server::FragmentEverySecond:
      return "a server hello in fragments, one a second";
    case Server::UndecryptableRecords:
      return "undecryptable records every 100 ms, authentication unanswered";
    case Server::HandshakeRecordsAfterHandshake:
      return "handshake records every 100 ms, authentication unanswered";
    case Server::Sound:
      return "a sound server";
  }
  return "";
}

struct Outcome {
  ResultCode result = E_FAIL;
  milliseconds took{};  // on the fake clock
  std::string error;
  size_t hellos = 0;
  size_t lines = 0;
  size_t authentications = 0;  // received by the media server double
};

// The filter in server mode trusting the test CA, joining a raw UDP peer that plays the hostile server, or the media
// server double through a relay that injects datagrams from the server's address.
class JoinRun {
 public:
  explicit JoinRun(Server server) : server(server) {
    if (playsItself()) {
      mediaServer = std::make_unique<FakeMediaServer>(false, serverContext.get());
      mediaServer->setSilent(server != Server::Sound);
      if (server != Server::Sound) injection = server;
    }
    filter.UseMCU(true);
    filter.SetRootCertificate(caFile().c_str());
    filter.SetLogin("alice");
    filter.SetPassword("a password");
    filter.SetLocalPort(0);
    EXPECT_EQ(filter.StartListening(), S_OK);
    uint16_t serverPort = hostile.port();
    if (mediaServer) {
      relay = std::make_unique<DroppingRelay>(filter.listeningPort(), mediaServer->port(FakeMediaServer::Public));
      serverPort = relay->portForA();
    }
    filter.SetAddressText("127.0.0.1", "", serverPort, true);
    filter.SetAddressText("127.0.0.1", "", serverPort, false);
  }

  Outcome join(FakeClock& clock, LogCapture& log) {
    Outcome outcome;
    const auto start = clock.now();
    std::future<ResultCode> joining = std::async(std::launch::async, [&] { return filter.Connect(); });
    EXPECT_TRUE(waitUntil([&] {
      if (joining.wait_for(milliseconds(0)) == std::future_status::ready) return true;
      play(clock);
      stepOnceRead(clock);
      return false;
    }));
    outcome.took = std::chrono::duration_cast<milliseconds>(clock.now() - start);
    outcome.result = joining.get();
    outcome.error = filter.connectionError();
    outcome.hellos = hellos;
    if (mediaServer && server != Server::Sound) {
      // The last sending, which the give-up does not wait for, still on its way through the relay.
      const size_t sendings = MCUMsgTimed::s_maxResends + 1u;
      waitUntil([&] {
        relay->forward();
        return mediaServer->receivedWithId(MCUAuthentify::kTypeId).size() >= sendings;
      });
      outcome.authentications = mediaServer->receivedWithId(MCUAuthentify::kTypeId).size();
    }
    outcome.lines = log.lines().size();
    return outcome;
  }

  struct SessionOutcome {
    size_t sendings = 0;
    std::optional<milliseconds> givenUp;  // on the fake clock, since the request was sent
    std::optional<milliseconds> pinged;
  };

  // After a sound join: the server falls silent and the records come from its address every step. A request sent
  // then is resent and given up, and a ping follows.
  SessionOutcome silentSession(FakeClock& clock, Server records) {
    SessionOutcome outcome;
    mediaServer->setSilent(true);
    injection = records;
    const size_t pingsBefore = mediaServer->receivedWithId(MCUPing::kTypeId).size();
    auto request = std::make_shared<MCUAuthentify>("alice", "a password", 0);
    const auto start = clock.now();
    filter.sendRequest(request);
    EXPECT_TRUE(waitUntil([&] {
      play(clock);
      const auto now = std::chrono::duration_cast<milliseconds>(clock.now() - start);
      if (!outcome.givenUp && request_answers::isReady(request->getFuture())) outcome.givenUp = now;
      if (!outcome.pinged && mediaServer->receivedWithId(MCUPing::kTypeId).size() > pingsBefore) outcome.pinged = now;
      if (outcome.givenUp && outcome.pinged) return true;
      stepOnceRead(clock);
      return false;
    }));
    waitUntil([&] {
      relay->forward();
      return mediaServer->receivedWithId(MCUAuthentify::kTypeId, request->getSeq()).size() > MCUMsgTimed::s_maxResends;
    });
    outcome.sendings = mediaServer->receivedWithId(MCUAuthentify::kTypeId, request->getSeq()).size();
    return outcome;
  }

 private:
  bool playsItself() const { return server >= Server::UndecryptableRecords; }

  // Wakes the receive thread and moves the clock on once the filter has read every datagram sent to it, this step's
  // and the server's alike: however slow the machine, the clock never runs ahead of the filter's passes.
  void stepOnceRead(FakeClock& clock) {
    waker.sendTo(filter.listeningPort(), {});
    waitUntil([&] {
      const std::optional<UdpReceiveQueue> queue = udpReceiveQueue(filter.listeningPort());
      return !queue || queue->queued == 0;
    });
    clock.advance(kStep);
  }

  // One step of the server's play.
  void play(FakeClock& clock) {
    if (relay) {
      for (size_t seen = relay->seen.size(), forwarded = relay->forward(); forwarded > 0;
           forwarded = relay->forward()) {
        for (; seen < relay->seen.size(); ++seen)
          if (relay->seen[seen].fromA && isClientHello(relay->seen[seen].bytes)) ++hellos;
      }
      // From the first authentication on: the handshake is over.
      if (mediaServer->receivedWithId(MCUAuthentify::kTypeId).empty()) return;
      if (injection == Server::UndecryptableRecords) relay->injectToA(undecryptableRecord(++recordNumber));
      if (injection == Server::HandshakeRecordsAfterHandshake) {
        relay->injectToA(handshakeRecord(0, ++recordNumber, kServerHelloMessage, 64, 1, 0, Bytes(64, 0x5A)));
      }
      return;
    }
    for (std::optional<Datagram> datagram = hostile.take(); datagram; datagram = hostile.take()) {
      if (isPreamble(datagram->bytes)) hostile.sendTo(filter.listeningPort(), preamble(1, 1, 0));
      if (!isClientHello(datagram->bytes)) continue;
      ++hellos;
      lastHello = datagram->bytes;
      if (server == Server::HelloVerifyAtOnce) {
        hostile.sendTo(filter.listeningPort(), helloVerifyRequest(handshakeMessageNumber(*lastHello), ++recordNumber));
      }
      if (server == Server::HelloVerifyLater) answerAt = clock.now() + milliseconds(200);
    }
    if (clock.now() >= answerAt) {
      hostile.sendTo(filter.listeningPort(), helloVerifyRequest(handshakeMessageNumber(*lastHello), ++recordNumber));
      answerAt = kNoAnswer;
    }
    if (server == Server::FragmentEverySecond && lastHello && clock.now() >= nextFragment) {
      const Bytes fragment(100, 0x5A);
      hostile.sendTo(filter.listeningPort(),
                     handshakeRecord(0, ++recordNumber, kServerHelloMessage, 16000, 0, offset, fragment));
      offset += static_cast<uint32_t>(fragment.size());
      nextFragment = clock.now() + std::chrono::seconds(1);
    }
  }

  const Server server;
  std::optional<Server> injection;  // the records sent from the server's address, once its handshake is over
  ContextHolder serverContext = makeServer(ZEN_PROTOCOL_DTLS);
  std::unique_ptr<FakeMediaServer> mediaServer;
  RawUdpPeer hostile;
  RawUdpPeer waker;
  std::unique_ptr<DroppingRelay> relay;
  size_t hellos = 0;
  std::optional<Bytes> lastHello;
  FakeClock::Duration answerAt = kNoAnswer;  // when the last hello gets its answer
  FakeClock::Duration nextFragment{};
  uint32_t offset = 0;
  uint64_t recordNumber = 0;

 public:
  NetworkFilter filter{kRingSize, kRingSize};
};

TEST(NetworkFilterDtlsJoinTest, EachJoinEndsWithItsErrorAndASoundServerStillJoins) {
  const struct {
    Server server;
    const char* error;  // the start of the join's error; none where the authentication is given up
  } rows[] = {
      {Server::HelloVerifyAtOnce, "DTLS refused: the DTLS handshake "},
      {Server::HelloVerifyLater, "DTLS refused: the DTLS handshake "},
      {Server::FragmentEverySecond, "DTLS refused: the DTLS handshake did not complete within 15 s"},
      {Server::UndecryptableRecords, ""},
      {Server::HandshakeRecordsAfterHandshake, ""},
      {Server::Sound, ""},
  };
  const auto deadline = std::chrono::seconds(ZenSSLDatagramSocket::kHandshakeDeadlineSeconds);
  std::printf("| server | join | fake time | ClientHellos sent | log lines (debug) | error |\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(nameOf(row.server));
    ScopedFakeClock clock;
    LogCapture log(true);
    JoinRun run(row.server);
    const Outcome outcome = run.join(*clock, log);
    std::printf("| %s | %s | %lld ms | %zu | %zu | %s |\n", nameOf(row.server),
                outcome.result == S_OK ? "joined" : "failed", static_cast<long long>(outcome.took.count()),
                outcome.hellos, outcome.lines, outcome.error.c_str());
    EXPECT_EQ(outcome.error.rfind(row.error, 0), 0u) << outcome.error;
    // The first hello and one for each request answered, in each of the two attempts at most.
    EXPECT_LE(outcome.hellos, 2u * (ZenSSLDatagramSocket::kMaxHelloVerifyRequests + 1));
    EXPECT_LE(outcome.lines, 200u);
    if (row.server == Server::Sound) {
      EXPECT_EQ(outcome.result, S_OK);
      EXPECT_EQ(outcome.hellos, 2u);
      continue;
    }
    EXPECT_NE(outcome.result, S_OK);
    // The clock moves as the test plays, whatever the receive thread does: only its lower side is a bound.
    if (row.server == Server::FragmentEverySecond) {
      EXPECT_GE(outcome.took, deadline);
    }
    if (row.server >= Server::UndecryptableRecords) {
      EXPECT_GE(outcome.took, std::chrono::seconds(3 * NetworkFilter::kResendSeconds));
      EXPECT_EQ(outcome.authentications, MCUMsgTimed::s_maxResends + 1u);
    }
  }
}

// In an established session, the server silent and datagrams that deliver nothing arriving from its address every
// 100 ms: a request is sent four times and given up, and the keep-alive ping goes out.
TEST(NetworkFilterDtlsJoinTest, InASilentSessionRequestsAreResentAndGivenUpAndThePingSent) {
  std::printf("| records from the server's address | sendings | given up after | ping after | log lines (debug) |\n");
  for (Server records : {Server::UndecryptableRecords, Server::HandshakeRecordsAfterHandshake}) {
    SCOPED_TRACE(nameOf(records));
    ScopedFakeClock clock;
    LogCapture log(true);
    JoinRun run(Server::Sound);
    ASSERT_EQ(run.join(*clock, log).result, S_OK);
    const size_t linesBefore = log.lines().size();
    const JoinRun::SessionOutcome outcome = run.silentSession(*clock, records);
    const size_t lines = log.lines().size() - linesBefore;
    std::printf("| %s | %zu | %lld ms | %lld ms | %zu |\n",
                records == Server::UndecryptableRecords ? "undecryptable records" : "handshake records",
                outcome.sendings, static_cast<long long>(outcome.givenUp.value_or(milliseconds(-1)).count()),
                static_cast<long long>(outcome.pinged.value_or(milliseconds(-1)).count()), lines);
    EXPECT_EQ(outcome.sendings, MCUMsgTimed::s_maxResends + 1u);
    ASSERT_TRUE(outcome.givenUp && outcome.pinged);
    // The clock moves as the test plays, whatever the receive thread does: only the lower side is a bound.
    EXPECT_GE(*outcome.givenUp, std::chrono::seconds(3 * NetworkFilter::kResendSeconds));
    EXPECT_GE(*outcome.pinged, std::chrono::seconds(NetworkFilter::kKeepAlive));
    EXPECT_LE(lines, 200u);
  }
}

}  // namespace dtls_join
}  // namespace
