#include "NetworkFilter.h"

#include "DatagramPreamble.h"
#include "DroppingRelay.h"
#include "FakeClock.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPassword = "a secret password";

// How the media server double behaves.
enum class Server {
  BadCertificateThenSilent,
  BadCertificateThenPreambleAgain,
  NeverAnswersThePreamble,
  DeclinesDtls,
  Dtls10Only,
  GoodCertificate,
};

// A media server context with a leaf of the CA the filter trusts, or of another CA.
ContextHolder serverContext(bool trusted, bool dtls10Only) {
  ContextHolder context = makeContext(ZEN_PROTOCOL_DTLS);
  const TestCredential leaf = TestPki::makeLeaf(trusted ? ca() : otherCa(), trusted ? "media" : "impostor");
  const TestCredentialFiles files = leaf.writeTo(credentialFolder().path(), trusted ? "media" : "impostor");
  context->useCertificateFiles(files.certificate.string(), files.key.string());
  if (dtls10Only) {
    SSL_CTX_set_min_proto_version(context->getContext(), DTLS1_VERSION);
    SSL_CTX_set_max_proto_version(context->getContext(), DTLS1_VERSION);
    SSL_CTX_set_security_level(context->getContext(), 0);
  }
  return context;
}

// The filter in server mode, trusting the test CA, talking to a media server double through a relay that records
// every datagram; the relay turns in a thread of its own, and answers the filter's preambles where the row asks.
// The filter listens first, on a port the system chooses, for the relay to know where it sends; without a port
// there is no relay and the run is not listening.
class PeerBehaviourRun {
 public:
  PeerBehaviourRun(Server kind, bool fallback) : kind(kind) {
    if (kind != Server::NeverAnswersThePreamble && kind != Server::DeclinesDtls) {
      context = serverContext(kind == Server::GoodCertificate || kind == Server::Dtls10Only, kind == Server::Dtls10Only);
    }
    server = std::make_unique<FakeMediaServer>(false, context.get());

    filter.UseMCU(true);
    filter.SetRootCertificate(caFile().c_str());
    filter.SetLogin("alice");
    filter.SetPassword(kPassword);
    filter.SetPlainUdpFallback(fallback);
    filter.SetLocalPort(0);
    // Without addresses yet, the socket is IPv4, as the loopback addresses set below would make it.
    if (filter.StartListening() != S_OK) return;
    relay = std::make_unique<DroppingRelay>(filter.listeningPort(), server->port(FakeMediaServer::Public));
    turning = std::thread([this] { turn(); });
    filter.SetAddressText("127.0.0.1", "", relay->portForA(), true);
    filter.SetAddressText("127.0.0.1", "", relay->portForA(), false);
  }

  ~PeerBehaviourRun() {
    stop = true;
    if (turning.joinable()) turning.join();
  }

  bool listening() const { return relay != nullptr; }

  // What the filter sent, as the relay saw it.
  std::vector<Bytes> fromFilter() {
    std::lock_guard<std::mutex> guard(relayLock);
    std::vector<Bytes> sent;
    for (const DroppingRelay::Seen& datagram : relay->seen)
      if (datagram.fromA) sent.push_back(datagram.bytes);
    return sent;
  }

  void injectPreamble() {
    std::lock_guard<std::mutex> guard(relayLock);
    relay->injectToA(preamble(1, 1, 0));
  }

  const Server kind;
  ContextHolder context;
  std::unique_ptr<FakeMediaServer> server;
  std::unique_ptr<DroppingRelay> relay;
  NetworkFilter filter{kRingSize, kRingSize};

 private:
  void turn() {
    size_t answered = 0;
    while (!stop) {
      std::lock_guard<std::mutex> guard(relayLock);
      relay->forward();
      if (kind != Server::DeclinesDtls) continue;
      const size_t offers = relay->preamblesFrom(true).size();
      for (; answered < offers; ++answered) relay->injectToA(preamble(1, 0, 1));
    }
  }

  std::mutex relayLock;
  std::atomic<bool> stop{false};
  std::thread turning;
};

struct Outcome {
  ResultCode connect = E_FAIL;
  uint64_t secondsToFail = 0;  // on the monotonic clock
  std::vector<Bytes> sent;
  std::vector<std::string> refusals;  // the socket's and the filter's log lines
};

// Connects while the clock stands still, moving it only where the row needs a time-out: the silent rows get the
// preamble's wait of two seconds once the preamble went out.
Outcome connectThrough(PeerBehaviourRun& run, FakeClock& clock, LogCapture& log) {
  Outcome outcome;
  const auto start = clock.now();
  std::future<ResultCode> connecting = std::async(std::launch::async, [&] { return run.filter.Connect(); });
  const bool silent = run.kind == Server::NeverAnswersThePreamble;
  EXPECT_TRUE(waitUntil([&] {
    if (connecting.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
    if (silent && !run.fromFilter().empty() && clock.now() - start < std::chrono::seconds(2))
      clock.advance(std::chrono::seconds(1));
    if (run.kind == Server::BadCertificateThenPreambleAgain && log.countStartingWith("DTLS handshake with") > 0)
      run.injectPreamble();
    return false;
  }));
  outcome.connect = connecting.get();
  outcome.secondsToFail =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count());
  // The resends' time passes: a refused server still gets nothing.
  if (outcome.connect != S_OK) {
    for (int second = 0; second < 20; ++second) {
      clock.advance(std::chrono::seconds(1));
      run.filter.processPendingRequests();
    }
    if (run.kind == Server::BadCertificateThenPreambleAgain) run.injectPreamble();
  }
  for (const std::string& line : log.lines()) {
    if (line.rfind("DTLS handshake with", 0) == 0 || line.rfind("Not connected: ", 0) == 0)
      outcome.refusals.push_back(line);
  }
  run.filter.StopListening();
  outcome.sent = run.fromFilter();
  return outcome;
}

bool isControlInClear(const Bytes& datagram) { return !isPreamble(datagram) && !isDtlsRecord(datagram); }

const char* nameOf(Server kind) {
  switch (kind) {
    case Server::BadCertificateThenSilent: return "bad certificate, then silent";
    case Server::BadCertificateThenPreambleAgain: return "bad certificate, then the preamble again";
    case Server::NeverAnswersThePreamble: return "never answers the preamble";
    case Server::DeclinesDtls: return "declines DTLS";
    case Server::Dtls10Only: return "DTLS 1.0 only";
    case Server::GoodCertificate: return "good certificate";
  }
  return "";
}

void print(Server kind, bool fallback, const Outcome& outcome) {
  size_t clear = 0;
  size_t records = 0;
  size_t preambles = 0;
  for (const Bytes& datagram : outcome.sent) {
    clear += isControlInClear(datagram) ? 1 : 0;
    records += isDtlsRecord(datagram) ? 1 : 0;
    preambles += isPreamble(datagram) ? 1 : 0;
  }
  std::cout << "| " << nameOf(kind) << (fallback ? " (fall-back on)" : "") << " | " << preambles << " preamble(s), "
            << records << " DTLS datagram(s), " << clear << " in clear | "
            << (outcome.connect == S_OK ? std::string("connected")
                                        : "failed after " + std::to_string(outcome.secondsToFail) + " s")
            << " | " << (outcome.refusals.empty() ? std::string("-") : outcome.refusals.back()) << " |\n";
}

class NetworkFilterPeerBehaviourTest : public testing::Test {
 protected:
  LogCapture log{true};
  ScopedFakeClock clock;
};

// With a trusted root, no server that fails DTLS ever gets a datagram in clear or a resend: the preamble, at most a
// failed handshake, then nothing, and Connect fails as soon as the refusal is known (the silent server after the
// preamble's wait) with the reason in the log and in the filter's error.
TEST_F(NetworkFilterPeerBehaviourTest, ServersThatFailDtlsAreRefusedAndNothingLeavesInClear) {
  const struct {
    Server kind;
    const char* reason;  // the start of the refusal's reason
    uint64_t seconds;
  } rows[] = {
      {Server::BadCertificateThenSilent, "the certificate failed verification: ", 0},
      {Server::BadCertificateThenPreambleAgain, "the certificate failed verification: ", 0},
      {Server::NeverAnswersThePreamble, "no preamble came back", 2},
      {Server::DeclinesDtls, "the peer declined DTLS", 0},
      {Server::Dtls10Only, "the DTLS handshake failed: ", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(nameOf(row.kind));
    LogCapture rowLog(true);
    PeerBehaviourRun run(row.kind, false);
    ASSERT_TRUE(run.listening()) << "the filter could not listen";
    const std::string server = "127.0.0.1:" + std::to_string(run.relay->portForA());
    const Outcome outcome = connectThrough(run, *clock, rowLog);
    print(row.kind, false, outcome);

    EXPECT_EQ(outcome.connect, E_FAIL);
    EXPECT_EQ(outcome.secondsToFail, row.seconds);
    ASSERT_FALSE(outcome.sent.empty());
    EXPECT_EQ(outcome.sent.front(), preamble(1, 1, 0));
    for (const Bytes& datagram : outcome.sent) EXPECT_FALSE(isControlInClear(datagram)) << datagram.size();
    EXPECT_EQ(std::count_if(outcome.sent.begin(), outcome.sent.end(), [](const Bytes& d) { return isPreamble(d); }),
              1);
    EXPECT_TRUE(rowLog.countStartingWith("DTLS handshake with " + server + " refused, peer dropped: " + row.reason) ==
                1)
        << testing::PrintToString(outcome.refusals);
    EXPECT_EQ(rowLog.countStartingWith(std::string("Not connected: DTLS refused: ") + row.reason), 1u);
    // The refusal is its datagram's one count: the receiving thread meets no exception for it.
    EXPECT_EQ(run.filter.receiveDropCount(NetworkFilter::kDropFailed), 0u);
    EXPECT_EQ(run.filter.connectionError().rfind(std::string("DTLS refused: ") + row.reason, 0), 0u)
        << run.filter.connectionError();
    EXPECT_EQ(rowLog.countStartingWith("Plain UDP with"), 0u);
    EXPECT_TRUE(run.server->receivedWithId(MCUAuthentify::kTypeId).empty());
    for (const std::string& line : rowLog.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

TEST_F(NetworkFilterPeerBehaviourTest, AServerWithAGoodCertificateGetsEverythingEncrypted) {
  PeerBehaviourRun run(Server::GoodCertificate, false);
  ASSERT_TRUE(run.listening()) << "the filter could not listen";
  const Outcome outcome = connectThrough(run, *clock, log);
  print(Server::GoodCertificate, false, outcome);
  ASSERT_EQ(outcome.connect, S_OK);
  EXPECT_EQ(outcome.sent.front(), preamble(1, 1, 0));
  for (const Bytes& datagram : outcome.sent) EXPECT_FALSE(isControlInClear(datagram)) << datagram.size();
  EXPECT_EQ(run.server->receivedWithId(MCUAuthentify::kTypeId).size(), 1u);
  EXPECT_TRUE(outcome.refusals.empty()) << testing::PrintToString(outcome.refusals);
  EXPECT_EQ(run.filter.connectionError(), "");
}

// The setting lets the filter reach a media server without DTLS in plain UDP, with its warnings: the
// authentication then leaves in clear (masked only), which is what the setting allows.
TEST_F(NetworkFilterPeerBehaviourTest, TheFallBackSettingReachesServersWithoutDtlsInPlainUdpWithAWarning) {
  for (Server kind : {Server::NeverAnswersThePreamble, Server::DeclinesDtls}) {
    SCOPED_TRACE(nameOf(kind));
    LogCapture rowLog(true);
    PeerBehaviourRun run(kind, true);
    ASSERT_TRUE(run.listening()) << "the filter could not listen";
    const std::string server = "127.0.0.1:" + std::to_string(run.relay->portForA());
    const Outcome outcome = connectThrough(run, *clock, rowLog);
    print(kind, true, outcome);
    ASSERT_EQ(outcome.connect, S_OK);
    EXPECT_EQ(outcome.sent.front(), preamble(1, 1, 0));
    EXPECT_TRUE(std::any_of(outcome.sent.begin(), outcome.sent.end(), isControlInClear));
    EXPECT_EQ(run.server->receivedWithId(MCUAuthentify::kTypeId).size(), 1u);
    EXPECT_EQ(rowLog.countStartingWith("Plain UDP fall-back allowed by the settings: "), 1u);
    EXPECT_EQ(rowLog.count("Plain UDP fall-back allowed by the settings although a root certificate is trusted: " +
                           server + " is not protected"),
              1u);
    EXPECT_EQ(rowLog.countStartingWith("DTLS handshake with"), 0u);
  }
}

}  // namespace
