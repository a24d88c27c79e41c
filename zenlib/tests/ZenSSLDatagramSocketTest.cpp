#include "ZenSSLDatagramSocket.h"

#include "DatagramPreamble.h"
#include "DroppingRelay.h"
#include "DtlsClientDouble.h"
#include "DtlsEndpoint.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "RawUdpPeer.h"
#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "ZenSocketErrorTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

const ZenInet kLoopback = loopbackV4();

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }
std::string name(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
bool dropRecords(bool, const Bytes& bytes) { return isDtlsRecord(bytes); }
// The socket may fall back to plain UDP although its context trusts roots.
constexpr bool kFallback = true;
constexpr bool kIPv4 = false;
// The warning every fall-back of such a socket logs.
std::string fallbackWarning(const std::string& peer) {
  return "Plain UDP fall-back allowed by the settings although a root certificate is trusted: " + peer +
         " is not protected";
}
std::string refusalLine(const std::string& peer, const std::string& reason) {
  return "DTLS handshake with " + peer + " refused, peer dropped: " + reason;
}

class ZenSSLDatagramSocketTest : public testing::Test {
 protected:
  size_t count(const std::string& line) { return log.count(line); }
  size_t countStartingWith(const std::string& start) { return log.countStartingWith(start); }
  // A sends the packet to the raw peer, which gets A's offer and then answers with its bytes, if any.
  static void offerAndAnswer(DtlsEndpoint& a, const RawUdpPeer& peer, const Bytes& packet,
                             const std::optional<Bytes>& answer) {
    a.sendTo(peer.port(), packet);
    const std::optional<Datagram> received = peer.wait();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, preamble(1, 1, 0));
    if (!answer) return;
    peer.sendTo(a.port, *answer);
    ASSERT_TRUE(a.socket.isAvailable(testing_support::patienceMilliseconds()));
    a.poll();
  }

  LogCapture log{true};
  // Contexts that both verify the other side and can play either role.
  ContextHolder context = [] {
    ContextHolder made = makeServer(ZEN_PROTOCOL_DTLS);
    made->loadCAFile(caFile());
    return made;
  }();
  ScopedFakeClock clock;
};

TEST_F(ZenSSLDatagramSocketTest, PreambleIsExactlyEightBytesBeginningWithTheMagic) {
  using Header = ZenSSLDatagramSocket::Header;
  const struct {
    const char* name;
    Bytes datagram;
    bool preamble;
  } cases[] = {
      {"preamble", preamble(1, 1, 0), true},
      {"any field values", preamble(7, 2, 3, 42), true},
      {"8 bytes without the magic", text("ZENXabcd"), false},
      {"lower-case magic", text("zens\x01\x01\x00\x00"), false},
      {"9 bytes with the magic", text("ZENS12345"), false},
      {"7 bytes with the magic", text("ZENS123"), false},
      {"the magic alone", text("ZENS"), false},
      {"empty", Bytes{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Header> header = Header::parse(c.datagram);
    ASSERT_EQ(header.has_value(), c.preamble);
    if (!header) continue;
    EXPECT_EQ(header->version, c.datagram[4]);
    EXPECT_EQ(header->encryption, c.datagram[5]);
    EXPECT_EQ(header->handshake, c.datagram[6]);
    EXPECT_EQ(header->reserved, c.datagram[7]);
    const auto bytes = header->bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.datagram);
  }
}

// Two endpoints and the relay between them, turned in one thread.
template <bool plainFallback>
class RelayedPair : public ZenSSLDatagramSocketTest {
 protected:
  // One turn; false when nothing moved.
  bool step() {
    const bool forwarded = relay.forward() > 0;
    const bool aReceived = a.poll();
    const bool bReceived = b.poll();
    return forwarded || aReceived || bReceived;
  }
  bool runUntil(const std::function<bool()>& condition) {
    return testing_support::runUntil(condition, [this] { step(); });
  }
  // Turns until nothing is in flight, so that the next move of the clock meets a quiet exchange: loopback
  // hands a datagram over within the send.
  bool settle() {
    int quietTurns = 0;
    return testing_support::runUntil([&] { return quietTurns == 2; },
                                     [&] { quietTurns = step() ? 0 : quietTurns + 1; });
  }

  DtlsEndpoint a{*context, kIPv4, plainFallback};
  DtlsEndpoint b{*context, kIPv4, plainFallback};
  DroppingRelay relay{a.port, b.port};
  const std::string aPeer = name(relay.portForA());
  const std::string bPeer = name(relay.portForB());
};
using RelayedPairTest = RelayedPair<false>;
using FallbackPairTest = RelayedPair<kFallback>;

TEST_F(RelayedPairTest, NegotiatesDtlsThroughTheRelayAndDeliversPacketsQueuedBeforeTheHandshake) {
  const Bytes first = text("first packet, queued before any preamble");
  const Bytes second = text("second packet, queued while waiting for the answer");
  const Bytes third = text("third packet, queued while handshaking");
  a.sendTo(relay.portForA(), first);
  a.sendTo(relay.portForA(), second);
  ASSERT_TRUE(runUntil([&] { return log.contains("Header received from " + aPeer); }));
  EXPECT_FALSE(log.contains("Handshake received from " + aPeer));
  a.sendTo(relay.portForA(), third);

  ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 3; }));
  EXPECT_EQ(b.delivered, (std::vector<Bytes>{first, second, third}));
  const Bytes answer = text("answer from the side that became the DTLS server");
  b.sendTo(relay.portForB(), answer);
  ASSERT_TRUE(runUntil([&] { return a.delivered.size() == 1; }));
  EXPECT_EQ(a.delivered.front(), answer);

  // A offered, B answered with the same preamble; everything else on the wire is DTLS.
  EXPECT_EQ(relay.preamblesFrom(true), std::vector<Bytes>{preamble(1, 1, 0)});
  EXPECT_EQ(relay.preamblesFrom(false), std::vector<Bytes>{preamble(1, 1, 0)});
  EXPECT_FALSE(relay.sawAnyOf({first, second, third, answer}));
  for (const DroppingRelay::Seen& datagram : relay.seen)
    EXPECT_TRUE(isPreamble(datagram.bytes) || isDtlsRecord(datagram.bytes)) << datagram.bytes.size() << " bytes";

  EXPECT_EQ(count("Creating new peer for " + aPeer), 1u);
  EXPECT_TRUE(log.contains("Header sent to " + aPeer));
  EXPECT_TRUE(log.contains("Header: Version: 1 / Encryption: y / Handshake: n"));
  for (const Bytes* queued : {&first, &second, &third})
    EXPECT_TRUE(
        log.contains("Put UDP packet in pending list of " + std::to_string(queued->size()) + " bytes to " + aPeer));
  EXPECT_TRUE(log.contains("Handshake received from " + aPeer));
  EXPECT_TRUE(log.contains("Handshake received from " + bPeer));
  EXPECT_TRUE(log.contains("Cookie valid? yes"));
  EXPECT_EQ(countStartingWith("Plain UDP with"), 0u);
  // Handshake records give the reader length 0; the preamble leaves the length alone.
  EXPECT_NE(std::find(b.lengths.begin(), b.lengths.end(), 0u), b.lengths.end());
  EXPECT_EQ(b.lengths.front(), DtlsEndpoint::kUntouched);
}

TEST_F(ZenSSLDatagramSocketTest, DualStackSocketNegotiatesWithAnIPv4Peer) {
  DtlsEndpoint a(*context);
  DtlsEndpoint b(*context, true);
  const Bytes payload = text("through a dual-stack socket");
  a.sendTo(b.port, payload);
  ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 1; },
                       [&] {
                         a.poll();
                         b.poll();
                       }));
  EXPECT_EQ(b.delivered.front(), payload);
  EXPECT_TRUE(log.contains("Handshake received from ::ffff:127.0.0.1:" + std::to_string(a.port)) ||
              log.contains("Handshake received from 127.0.0.1:" + std::to_string(a.port)));
}

TEST_F(ZenSSLDatagramSocketTest, PeerWithoutEncryptionSettlesOnPlainUdp) {
  const struct {
    const char* name;
    std::optional<Bytes> answer;  // the peer's preamble, if it sends one
    const char* settledLine;
    const char* reason;
  } cases[] = {
      {"never answers the preamble", std::nullopt, "Found %s with waiting packets", "no preamble came back"},
      {"answers without encryption", preamble(1, 0, 0), "No handshake received from %s", "the peer declined DTLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DtlsEndpoint a(*context, kIPv4, kFallback);
    RawUdpPeer peer;
    const std::string peerName = name(peer.port());
    std::string settledLine = c.settledLine;
    settledLine.replace(settledLine.find("%s"), 2, peerName);

    const Bytes first = text("waits for the exchange");
    ASSERT_NO_FATAL_FAILURE(offerAndAnswer(a, peer, first, c.answer));
    if (!c.answer) {
      // More than one second of silence, in whole seconds.
      clock->advance(std::chrono::seconds(1));
      EXPECT_FALSE(a.socket.isAvailable(0));
      EXPECT_FALSE(log.contains(settledLine));
      clock->advance(std::chrono::seconds(1));
      EXPECT_FALSE(a.socket.isAvailable(0));
    }
    EXPECT_TRUE(log.contains(settledLine));
    EXPECT_TRUE(log.contains("Plain UDP with " + peerName + ": " + c.reason));
    EXPECT_TRUE(log.contains(fallbackWarning(peerName)));
    std::optional<Datagram> received = peer.wait();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, first);

    // Later packets go out plain at once, without another preamble.
    const Bytes later = text("sent plain");
    a.sendTo(peer.port(), later);
    received = peer.wait();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, later);
  }
}

// With a trusted root and no fall-back allowed, a peer that does not speak DTLS is refused as one whose
// certificate fails: nothing but the preamble reaches it, sends to it then fail at once with the reason, and what
// it sends is dropped and counted.
TEST_F(ZenSSLDatagramSocketTest, PeerThatDoesNotSpeakDtlsIsRefusedWhenARootIsTrusted) {
  const struct {
    const char* name;
    std::optional<Bytes> answer;  // what the peer sends after our preamble
    const char* reason;
    bool needsTimeOut;
  } cases[] = {
      {"never answers the preamble", std::nullopt, "no preamble came back", true},
      {"answers without encryption", preamble(1, 0, 1), "the peer declined DTLS", false},
      {"sends plain data", text("plain data instead of a preamble"), "no preamble came back", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture caseLog(true);
    DtlsEndpoint a(*context);
    RawUdpPeer peer;
    const std::string peerName = name(peer.port());
    const Bytes secret = text("never to be seen in clear");
    ASSERT_NO_FATAL_FAILURE(offerAndAnswer(a, peer, secret, c.answer));
    if (c.needsTimeOut) {
      clock->advance(std::chrono::seconds(1));
      EXPECT_FALSE(a.socket.isAvailable(0));
      EXPECT_FALSE(a.socket.refusalOf(ZenPeerAddress(kLoopback, peer.port())));
      clock->advance(std::chrono::seconds(1));
      EXPECT_FALSE(a.socket.isAvailable(0));
    }
    EXPECT_TRUE(caseLog.contains(refusalLine(peerName, c.reason)));
    EXPECT_EQ(a.socket.refusalOf(ZenPeerAddress(kLoopback, peer.port())), std::optional<std::string>(c.reason));
    EXPECT_EQ(thrownText([&] { a.sendTo(peer.port(), secret); }).rfind("DTLS with " + peerName + " refused: " + c.reason, 0),
              0u);
    peer.sendTo(a.port, text("more plain data"));
    ASSERT_TRUE(a.socket.isAvailable(testing_support::patienceMilliseconds()));
    a.poll();
    EXPECT_EQ(a.socket.dropCount(ZenSSLDatagramSocket::kDropRefusedPeer), 1u);
    EXPECT_TRUE(a.delivered.empty());
    EXPECT_FALSE(peer.take());
    EXPECT_EQ(caseLog.countStartingWith("Plain UDP with"), 0u);
  }
}

// The same stalled handshake that the fall-back makes plain is refused when a root is trusted.
TEST_F(RelayedPairTest, HandshakeFailingTwiceIsRefusedWhenARootIsTrusted) {
  relay.drop = dropRecords;
  const Bytes waiting = text("waits through two failed handshakes");
  a.sendTo(relay.portForA(), waiting);
  ASSERT_TRUE(runUntil([&] { return relay.droppedFrom(true) >= 1; }));
  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return count("Retry DTLS handshake") == 1 && relay.droppedFrom(true) >= 2; }));
  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return log.contains(refusalLine(aPeer, "the DTLS handshake failed twice")); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(relay.preamblesFrom(true), (std::vector<Bytes>{preamble(1, 1, 0), preamble(1, 1, 0)}));
  EXPECT_FALSE(relay.sawAnyOf({waiting}));
  EXPECT_TRUE(b.delivered.empty());
  EXPECT_EQ(countStartingWith("Plain UDP with"), 0u);
  EXPECT_EQ(count("Problem with DTLS, switch to UDP"), 0u);
}

TEST_F(ZenSSLDatagramSocketTest, PlainDataFirstIsDeliveredAndAnsweredWithAPlainPreamble) {
  DtlsEndpoint b(*context, kIPv4, kFallback);
  RawUdpPeer peer;
  const std::string peerName = name(peer.port());
  const Bytes hello = text("plain hello");
  peer.sendTo(b.port, hello);
  ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
  b.poll();
  ASSERT_EQ(b.delivered, std::vector<Bytes>{hello});

  // Version 0, encryption 0, handshake 1: this side switched to plain because plain data came first.
  std::optional<Datagram> received = peer.wait();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->bytes, preamble(0, 0, 1));
  EXPECT_TRUE(log.contains("Plain UDP with " + peerName + ": plain data came first"));

  const Bytes reply = text("plain reply");
  b.sendTo(peer.port(), reply);
  received = peer.wait();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->bytes, reply);
}

TEST_F(ZenSSLDatagramSocketTest, OnlyEightBytesBeginningWithTheMagicAreAPreamble) {
  DtlsEndpoint b(*context, kIPv4, kFallback);
  const struct {
    const char* name;
    Bytes datagram;
    Bytes answer;  // what b sends back
    bool delivered;
  } cases[] = {
      // Version and encryption go back as 0 or 1, the reserved byte as received.
      {"preamble", preamble(7, 1, 0, 42), preamble(1, 1, 0, 42), false},
      {"8 bytes without the magic", text("ZENXabcd"), preamble(0, 0, 1), true},
      {"9 bytes with the magic", text("ZENS\x01\x01\x00\x00\x00"), preamble(0, 0, 1), true},
      {"7 bytes with the magic", text("ZENS\x01\x01\x00"), preamble(0, 0, 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawUdpPeer peer;
    const size_t deliveredBefore = b.delivered.size();
    peer.sendTo(b.port, c.datagram);
    ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
    b.poll();
    if (c.delivered) {
      ASSERT_EQ(b.delivered.size(), deliveredBefore + 1);
      EXPECT_EQ(b.delivered.back(), c.datagram);
    } else {
      EXPECT_EQ(b.delivered.size(), deliveredBefore);
      EXPECT_EQ(b.lengths.back(), DtlsEndpoint::kUntouched);
    }
    const std::optional<Datagram> received = peer.wait();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, c.answer);
  }
}

TEST_F(FallbackPairTest, DroppingRelayLeadsToARetryThenToPlainUdp) {
  relay.drop = dropRecords;
  const Bytes waiting = text("waits through two failed handshakes");
  a.sendTo(relay.portForA(), waiting);
  ASSERT_TRUE(runUntil([&] { return relay.droppedFrom(true) >= 1; }));

  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return relay.preamblesFrom(true).size() == 2 && relay.droppedFrom(true) >= 2; }));
  EXPECT_EQ(count("Handshake timeout for " + aPeer), 1u);
  EXPECT_EQ(count("Retry DTLS handshake"), 1u);
  EXPECT_TRUE(b.delivered.empty());

  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 1; }));
  EXPECT_EQ(b.delivered.front(), waiting);
  EXPECT_EQ(count("Handshake timeout for " + aPeer), 2u);
  EXPECT_EQ(count("Problem with DTLS, switch to UDP"), 1u);
  EXPECT_TRUE(log.contains("Plain UDP with " + aPeer + ": the DTLS handshake failed twice"));
  EXPECT_TRUE(log.contains(fallbackWarning(aPeer)));
  EXPECT_TRUE(log.contains("No handshake sent to " + bPeer));
  EXPECT_TRUE(log.contains("No handshake received from " + aPeer));

  // Offer, offer again, then plain announced with version 1; B answers each.
  const std::vector<Bytes> expected = {preamble(1, 1, 0), preamble(1, 1, 0), preamble(1, 0, 1)};
  EXPECT_EQ(relay.preamblesFrom(true), expected);
  EXPECT_EQ(relay.preamblesFrom(false), expected);

  const Bytes later = text("plain from now on");
  a.sendTo(relay.portForA(), later);
  ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 2; }));
  EXPECT_EQ(b.delivered.back(), later);
}

TEST_F(RelayedPairTest, StalledHandshakeIsTimedOutWithoutWaitingPackets) {
  relay.drop = dropRecords;
  // An empty packet only starts the exchange: nothing waits.
  ZenDatagramPacket pump(kLoopback, relay.portForA(), 0);
  EXPECT_EQ(a.socket.send(pump), 0);
  ASSERT_TRUE(runUntil([&] { return relay.droppedFrom(true) >= 1; }));
  EXPECT_EQ(countStartingWith("Put UDP packet in pending list"), 0u);
  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return count("Retry DTLS handshake") == 1; }));
  EXPECT_TRUE(log.contains("Handshake timeout for " + aPeer));
  ASSERT_TRUE(settle());
  EXPECT_EQ(relay.preamblesFrom(true), (std::vector<Bytes>{preamble(1, 1, 0), preamble(1, 1, 0)}));
}

// A leaf for "localhost" signed by the test CA whose validity ended yesterday.
TestCredential expiredLeaf() {
  const TestCredential fresh = TestPki::makeLeaf(ca(), "expired");
  std::shared_ptr<X509> expired(X509_dup(fresh.certificate()), X509_free);
  X509_gmtime_adj(X509_getm_notBefore(expired.get()), -2 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(expired.get()), -86400);
  X509_sign(expired.get(), ca().key(), EVP_sha256());
  EVP_PKEY_up_ref(fresh.key());
  return TestCredential(expired, std::shared_ptr<EVP_PKEY>(fresh.key(), EVP_PKEY_free));
}

// B answers with a certificate that A cannot trust: the handshake is a refusal. Both sides drop the peer with what
// was queued for it, nothing ever crosses in clear, and the time-outs that make a silent peer plain never apply.
TEST_F(ZenSSLDatagramSocketTest, PeerWhoseCertificateFailsVerificationIsDroppedNeverMadePlain) {
  const struct {
    const char* name;
    TestCredential credential;
  } cases[] = {
      {"untrusted", TestPki::makeLeaf(otherCa(), "untrusted")},
      {"expired", expiredLeaf()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture caseLog(true);
    const TestCredentialFiles files = c.credential.writeTo(credentialFolder().path(), c.name);
    ContextHolder refused = makeContext(ZEN_PROTOCOL_DTLS);
    refused->useCertificateFiles(files.certificate.string(), files.key.string());
    refused->loadCAFile(caFile());

    DtlsEndpoint a(*context);
    DtlsEndpoint b(*refused);
    DroppingRelay relay(a.port, b.port);
    const std::string aPeer = name(relay.portForA());
    const std::string bPeer = name(relay.portForB());
    // A refusal is the datagram's one count: the receive raises nothing for it.
    size_t errors = 0;
    const auto step = [&] {
      relay.forward();
      for (DtlsEndpoint* endpoint : {&a, &b}) {
        try {
          endpoint->poll();
        } catch (const ZenSocketException&) {
          ++errors;
        }
      }
    };

    const Bytes secret = text("queued before the handshake, never to be seen in clear");
    a.sendTo(relay.portForA(), secret);
    ASSERT_TRUE(runUntil(
        [&] {
          return caseLog.countStartingWith("DTLS handshake with " + aPeer + " refused") > 0 &&
                 caseLog.countStartingWith("DTLS handshake with " + bPeer + " refused") > 0;
        },
        step));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(caseLog.countStartingWith("DTLS handshake with " + aPeer + " refused"), 1u);
    EXPECT_EQ(caseLog.countStartingWith("DTLS handshake with " + bPeer + " refused"), 1u);
    // The handshake time-outs pass twice: a stalled peer would have gone plain by now.
    for (int round = 0; round < 3; ++round) {
      clock->advance(std::chrono::seconds(2));
      for (int turn = 0; turn < 20; ++turn) step();
    }
    EXPECT_FALSE(relay.sawAnyOf({secret}));
    for (const DroppingRelay::Seen& datagram : relay.seen)
      EXPECT_TRUE(isPreamble(datagram.bytes) || isDtlsRecord(datagram.bytes)) << datagram.bytes.size() << " bytes";
    EXPECT_EQ(caseLog.countStartingWith("Plain UDP with"), 0u);
    EXPECT_TRUE(b.delivered.empty());

    // B stays refused for A's socket: a new send fails at once with the reason and nothing leaves; B's preamble
    // offered again, and its records, are dropped without a new peer.
    const size_t seenBefore = relay.seen.size();
    const std::optional<std::string> refusal = a.socket.refusalOf(ZenPeerAddress(kLoopback, relay.portForA()));
    ASSERT_TRUE(refusal);
    const std::string thrown = thrownText([&] { a.sendTo(relay.portForA(), secret); });
    EXPECT_EQ(thrown.rfind("DTLS with " + aPeer + " refused: " + *refusal, 0), 0u) << thrown;
    const uint64_t droppedBefore = a.socket.dropCount(ZenSSLDatagramSocket::kDropRefusedPeer);
    relay.injectToA(preamble(1, 1, 0));
    relay.injectToA(text("\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x05\x00\x01\x00"));
    ASSERT_TRUE(runUntil(
        [&] { return a.socket.dropCount(ZenSSLDatagramSocket::kDropRefusedPeer) == droppedBefore + 2; }, step));
    for (int turn = 0; turn < 20; ++turn) step();
    EXPECT_EQ(relay.seen.size(), seenBefore);
    EXPECT_EQ(caseLog.count("Creating new peer for " + aPeer), 1u);
  }
}

// The relayed pair after a completed handshake, A being the client.
class NegotiatedPairTest : public RelayedPairTest {
 protected:
  void SetUp() override {
    a.sendTo(relay.portForA(), text("opening packet"));
    ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 1; }));
    ASSERT_TRUE(settle());
  }

  // Sends from A and waits until B delivered it.
  void sendThrough(const Bytes& payload) {
    const size_t before = b.delivered.size();
    a.sendTo(relay.portForA(), payload);
    ASSERT_TRUE(runUntil([&] { return b.delivered.size() == before + 1; }));
    EXPECT_EQ(b.delivered.back(), payload);
  }
};

TEST_F(NegotiatedPairTest, CompletedHandshakeIsNeverDowngradedToPlainUdp) {
  // Forged plain data and preambles, whatever they announce, are dropped and counted.
  relay.injectToA(text("forged plain data"));
  relay.injectToA(preamble(1, 0, 1));
  relay.injectToA(preamble(1, 1, 0));
  ASSERT_TRUE(runUntil([&] {
    return a.socket.dropCount(ZenSSLDatagramSocket::kDropBadRecord) == 1 &&
           a.socket.dropCount(ZenSSLDatagramSocket::kDropPreambleAfterHandshake) == 2;
  }));
  EXPECT_TRUE(a.delivered.empty());
  const Bytes stillEncrypted = text("still encrypted");
  sendThrough(stillEncrypted);

  // Once both peers expired, a new exchange with the same address whose handshakes never complete is retried for
  // good, never made plain nor refused.
  clock->advance(std::chrono::seconds(31));
  relay.drop = dropRecords;
  const Bytes queued = text("queued through the retries");
  a.sendTo(relay.portForA(), queued);
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(settle());
    const size_t dropped = relay.droppedFrom(true);
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(runUntil(
        [&] { return count("Handshake timeout for " + aPeer) == round && relay.droppedFrom(true) > dropped; }));
  }
  // B's answers lost too: A waits for a preamble, and plain data meanwhile is still dropped.
  relay.drop = [](bool fromA, const Bytes&) { return !fromA; };
  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return count("Handshake timeout for " + aPeer) == 4; }));
  ASSERT_TRUE(settle());
  relay.injectToA(text("plain while waiting"));
  relay.injectToA(preamble(0, 0, 1));
  ASSERT_TRUE(runUntil([&] { return a.socket.dropCount(ZenSSLDatagramSocket::kDropPlainRefused) == 2; }));
  EXPECT_TRUE(a.delivered.empty());
  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return count("Handshake timeout for " + aPeer) == 5; }));

  EXPECT_EQ(count("Retry DTLS handshake"), 5u);
  EXPECT_EQ(count("Found " + aPeer + " with waiting packets"), 0u);
  EXPECT_EQ(count("Problem with DTLS, switch to UDP"), 0u);
  EXPECT_EQ(countStartingWith("Plain UDP with"), 0u);
  EXPECT_EQ(countStartingWith("DTLS handshake with"), 0u);

  relay.drop = nullptr;
  ASSERT_TRUE(settle());
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 3; }));
  EXPECT_EQ(b.delivered.back(), queued);
  EXPECT_FALSE(relay.sawAnyOf({stillEncrypted, queued}));
}

// Spoofed preambles from the peer's address, one a second, change nothing: no restart, no new handshake, the
// data goes on, and the log holds one summary line per interval rather than one line each.
TEST_F(NegotiatedPairTest, SpoofedPreamblesChangeNothing) {
  const size_t preamblesBefore = relay.preamblesFrom(true).size() + relay.preamblesFrom(false).size();
  const size_t headersBefore = count("Header received from " + aPeer);
  for (int second = 0; second < 8; ++second) {
    relay.injectToA(preamble(1, 1, static_cast<uint8_t>(second % 2)));
    ASSERT_TRUE(runUntil([&] {
      return a.socket.dropCount(ZenSSLDatagramSocket::kDropPreambleAfterHandshake) == static_cast<uint64_t>(second + 1);
    }));
    sendThrough(text("picture " + std::to_string(second)));
    clock->advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(relay.preamblesFrom(true).size() + relay.preamblesFrom(false).size(), preamblesBefore);
  EXPECT_EQ(count("Header received from " + aPeer), headersBefore);
  EXPECT_EQ(count("Handshake received from " + aPeer), 1u);
  // The first drop at once, then a line when five seconds have passed.
  EXPECT_EQ(countStartingWith("Dropped "), 2u);
  EXPECT_TRUE(log.contains("Dropped 1 datagram(s) since the last report: preamble after a completed handshake (last "
                           "from " + aPeer + ")"));
  EXPECT_TRUE(log.contains("Dropped 5 datagram(s) since the last report: preamble after a completed handshake (last "
                           "from " + aPeer + ")"));
}

TEST_F(NegotiatedPairTest, AFloodOfSpoofedDatagramsLeavesTheAssociationEncrypted) {
  constexpr uint32_t kFlood = 100000;
  constexpr uint32_t kBurst = 100;
  a.socket.setReceiveBufferSize(1 << 20);
  std::vector<Bytes> payloads;
  for (uint32_t index = 0; index < kFlood; index += kBurst) {
    for (uint32_t burst = 0; burst < kBurst; ++burst) relay.injectToA(spoofedDatagram(index + burst));
    while (a.poll()) {
    }
    if (index % 10000 == 0) {
      payloads.push_back(text("media during the flood " + std::to_string(index)));
      sendThrough(payloads.back());
      const Bytes answer = text("answer during the flood " + std::to_string(index));
      const size_t before = a.delivered.size();
      b.sendTo(relay.portForB(), answer);
      ASSERT_TRUE(runUntil([&] { return a.delivered.size() == before + 1; }));
      EXPECT_EQ(a.delivered.back(), answer);
      payloads.push_back(answer);
      clock->advance(std::chrono::seconds(5));
    }
  }
  ASSERT_TRUE(settle());
  // Nothing spoofed was delivered, nothing left A in clear, and the log holds summaries.
  EXPECT_EQ(a.delivered.size(), payloads.size() / 2);
  EXPECT_FALSE(relay.sawAnyOf(payloads));
  for (const DroppingRelay::Seen& datagram : relay.seen) {
    if (datagram.fromA) {
      EXPECT_TRUE(isPreamble(datagram.bytes) || isDtlsRecord(datagram.bytes));
    }
  }
  EXPECT_EQ(countStartingWith("Plain UDP with"), 0u);
  EXPECT_EQ(countStartingWith("DTLS handshake with"), 0u);
  EXPECT_GT(a.socket.dropCount(ZenSSLDatagramSocket::kDropBadRecord), 10000u);
  EXPECT_GT(a.socket.dropCount(ZenSSLDatagramSocket::kDropPreambleAfterHandshake), 1000u);
  EXPECT_LT(countStartingWith("Dropped "), 100u);
  const Bytes after = text("after the flood");
  sendThrough(after);
  EXPECT_FALSE(relay.sawAnyOf({after}));
}

TEST_F(RelayedPairTest, BothSidesSendingFirstAgreeOnOneDtlsServer) {
  const Bytes fromA = text("A sent first");
  const Bytes fromB = text("B sent first too");
  a.sendTo(relay.portForA(), fromA);
  b.sendTo(relay.portForB(), fromB);
  ASSERT_TRUE(runUntil([&] { return a.delivered.size() == 1 && b.delivered.size() == 1; }));
  EXPECT_EQ(a.delivered.front(), fromB);
  EXPECT_EQ(b.delivered.front(), fromA);

  EXPECT_EQ(countStartingWith("Both sides started DTLS with"), 2u);
  const bool aServes =
      log.contains("Both sides started DTLS with " + name(relay.portForA()) + ", this side becomes the server");
  const bool bServes =
      log.contains("Both sides started DTLS with " + name(relay.portForB()) + ", this side becomes the server");
  EXPECT_NE(aServes, bServes);
  EXPECT_EQ(countStartingWith("Plain UDP with"), 0u);
  EXPECT_EQ(count("Retry DTLS handshake"), 0u);
  EXPECT_FALSE(relay.sawAnyOf({fromA, fromB}));
}

TEST_F(ZenSSLDatagramSocketTest, ConnectedSocketAnsweringAPeerThatSentFirstStillAgreesOnOneServer) {
  // Connecting makes this side the client of that peer even though the peer speaks first.
  DtlsEndpoint a(*context);
  DtlsEndpoint b(*context);
  a.socket.connect(kLoopback, b.port);
  const Bytes fromB = text("B speaks first");
  b.sendTo(a.port, fromB);
  ASSERT_TRUE(runUntil([&] { return a.delivered.size() == 1; },
                       [&] {
                         a.poll();
                         b.poll();
                       }));
  EXPECT_EQ(a.delivered.front(), fromB);
  const Bytes fromA = text("A answers");
  a.sendTo(b.port, fromA);
  ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 1; },
                       [&] {
                         a.poll();
                         b.poll();
                       }));
  EXPECT_EQ(b.delivered.front(), fromA);
  EXPECT_EQ(countStartingWith("Plain UDP with"), 0u);
}

TEST_F(ZenSSLDatagramSocketTest, PeerExpiresAfterThirtySecondsOfSilence) {
  DtlsEndpoint b(*context, kIPv4, kFallback);
  RawUdpPeer peer;
  const std::string created = "Creating new peer for " + name(peer.port());
  const auto exchange = [&](const std::string& payload) {
    peer.sendTo(b.port, text(payload));
    ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
    b.poll();
    ASSERT_FALSE(b.delivered.empty());
    EXPECT_EQ(b.delivered.back(), text(payload));
  };

  exchange("first");
  EXPECT_EQ(count(created), 1u);
  ASSERT_EQ(peer.wait()->bytes, preamble(0, 0, 1));

  clock->advance(std::chrono::seconds(30));
  exchange("thirty seconds later: still known");
  EXPECT_EQ(count(created), 1u);

  clock->advance(std::chrono::seconds(31));
  exchange("thirty-one seconds later: a new peer");
  EXPECT_EQ(count(created), 2u);
  // A new exchange, so a new preamble.
  ASSERT_EQ(peer.wait()->bytes, preamble(0, 0, 1));

  // Forgetting the peer has the same effect at once. A new peer within the interval of the last such line is
  // summed; once the interval has passed, it has a line of its own again.
  b.socket.forgetPeer(ZenPeerAddress(kLoopback, peer.port()));
  EXPECT_TRUE(log.contains("Peer " + name(peer.port()) + " removed"));
  clock->advance(ZenDropCounter::kInterval);
  exchange("after forgetPeer");
  EXPECT_EQ(count(created), 3u);
}

TEST_F(ZenSSLDatagramSocketTest, PeersFromUnsolicitedSourcesAreBounded) {
  DtlsEndpoint b(*context, kIPv4, kFallback);
  std::vector<std::unique_ptr<RawUdpPeer>> sources;
  for (size_t index = 0; index <= ZenSSLDatagramSocket::kMaxUnsolicitedPeers; ++index)
    sources.push_back(std::make_unique<RawUdpPeer>());

  for (size_t index = 0; index < ZenSSLDatagramSocket::kMaxUnsolicitedPeers; ++index) {
    sources[index]->sendTo(b.port, text("hello"));
    ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
    b.poll();
  }
  EXPECT_EQ(b.delivered.size(), ZenSSLDatagramSocket::kMaxUnsolicitedPeers);

  const RawUdpPeer& oneTooMany = *sources.back();
  oneTooMany.sendTo(b.port, text("one too many"));
  ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
  b.poll();
  EXPECT_EQ(b.lengths.back(), 0u);
  EXPECT_EQ(b.delivered.size(), ZenSSLDatagramSocket::kMaxUnsolicitedPeers);
  EXPECT_EQ(b.socket.dropCount(ZenSSLDatagramSocket::kDropTooManyPeers), 1u);
  EXPECT_TRUE(log.contains("Dropped 1 datagram(s) since the last report: too many peers (last from " +
                           name(oneTooMany.port()) + ")"));

  // Peers this side sends to are not counted.
  RawUdpPeer solicited;
  b.sendTo(solicited.port(), text("to a peer of our choosing"));
  ASSERT_EQ(solicited.wait()->bytes, preamble(1, 1, 0));

  // Once the others expired, there is room again.
  clock->advance(std::chrono::seconds(31));
  oneTooMany.sendTo(b.port, text("room again"));
  ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
  b.poll();
  EXPECT_EQ(b.delivered.back(), text("room again"));
}

TEST_F(ZenSSLDatagramSocketTest, CloseNotificationDropsOnlyThatPeer) {
  DtlsEndpoint b(*context, kIPv4, kFallback);
  RawUdpPeer other;
  other.sendTo(b.port, text("from another peer"));
  ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
  b.poll();
  ASSERT_EQ(b.delivered.size(), 1u);
  ASSERT_EQ(other.wait()->bytes, preamble(0, 0, 1));

  DtlsClientDouble client(*context);
  const std::string clientName = name(client.udp.port());
  const auto step = [&] {
    client.step(b.port);
    b.poll();
  };
  // Past the interval of the last new peer's line, so that this one has its own.
  clock->advance(ZenDropCounter::kInterval);
  client.sendPreamble(b.port);
  ASSERT_TRUE(runUntil([&] { return client.done; }, step));
  EXPECT_EQ(client.preambles, std::vector<Bytes>{preamble(1, 1, 0)});
  const Bytes secret = text("secret through DTLS");
  client.write(b.port, secret);
  ASSERT_TRUE(runUntil([&] { return b.delivered.size() == 2; }, step));
  EXPECT_EQ(b.delivered.back(), secret);

  client.closeNotify(b.port);
  ASSERT_TRUE(runUntil([&] { return log.contains("Close notification from " + clientName); }, step));
  EXPECT_TRUE(log.contains("Peer " + clientName + " removed"));
  EXPECT_EQ(b.lengths.back(), 0u);

  // The socket and its other peer carry on.
  other.sendTo(b.port, text("still here"));
  ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
  b.poll();
  EXPECT_EQ(b.delivered.back(), text("still here"));
  EXPECT_EQ(count("Creating new peer for " + name(other.port())), 1u);
  b.sendTo(other.port(), text("plain as before"));
  ASSERT_EQ(other.wait()->bytes, text("plain as before"));

  // The closed peer starts over.
  clock->advance(ZenDropCounter::kInterval);
  client.sendPreamble(b.port);
  ASSERT_TRUE(b.socket.isAvailable(testing_support::patienceMilliseconds()));
  b.poll();
  EXPECT_EQ(count("Creating new peer for " + clientName), 2u);
}

TEST_F(ZenSSLDatagramSocketTest, PendingListIsBounded) {
  DtlsEndpoint a(*context, kIPv4, kFallback);
  RawUdpPeer peer;
  const size_t sent = ZenSSLDatagramSocket::kMaxPendingPackets + 10;
  for (size_t index = 0; index < sent; ++index) a.sendTo(peer.port(), text("packet " + std::to_string(index)));
  EXPECT_EQ(count("Pending list full, packet to " + name(peer.port()) + " dropped"), 10u);
  ASSERT_EQ(peer.wait()->bytes, preamble(1, 1, 0));

  clock->advance(std::chrono::seconds(2));
  EXPECT_FALSE(a.socket.isAvailable(0));
  for (size_t index = 0; index < ZenSSLDatagramSocket::kMaxPendingPackets; ++index) {
    const std::optional<Datagram> received = peer.wait();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, text("packet " + std::to_string(index)));
  }
}

TEST_F(ZenSSLDatagramSocketTest, ConcurrentSendersAndReaders) {
  DtlsEndpoint a(*context);
  DtlsEndpoint b(*context);
  b.socket.setReceiveBufferSize(1 << 20);
  std::atomic<bool> stop{false};
  std::mutex receivedLock;
  std::multiset<Bytes> received;
  // Each socket has one reader, as in use.
  std::thread readerA([&] {
    while (!stop) a.poll();
  });
  std::thread readerB([&] {
    while (!stop) {
      if (!b.socket.isAvailable(1)) continue;
      ZenDatagramPacket packet(2048);
      packet.setLength(0);
      b.socket.receive(packet);
      if (packet.getLength() == 0) continue;
      std::lock_guard<std::mutex> guard(receivedLock);
      received.emplace(packet.getData(), packet.getData() + packet.getLength());
    }
  });

  constexpr int kSenders = 2;
  constexpr int kPacketsEach = 50;
  std::multiset<Bytes> expected;
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    for (int index = 0; index < kPacketsEach; ++index)
      expected.insert(text(std::to_string(sender) + "/" + std::to_string(index)));
    senders.emplace_back([&, sender] {
      for (int index = 0; index < kPacketsEach; ++index)
        a.sendTo(b.port, text(std::to_string(sender) + "/" + std::to_string(index)));
    });
  }
  for (std::thread& sender : senders) sender.join();
  const bool complete = testing_support::waitUntil([&] {
    std::lock_guard<std::mutex> guard(receivedLock);
    return received.size() == expected.size();
  });
  stop = true;
  readerA.join();
  readerB.join();
  ASSERT_TRUE(complete);
  EXPECT_EQ(received, expected);
}

TEST_F(ZenSSLDatagramSocketTest, ClosedSocketRefusesEverything) {
  DtlsEndpoint a(*context);
  a.sendTo(a.port + 1, text("leaves a peer behind"));
  a.socket.close();
  EXPECT_TRUE(log.contains("Creating new peer for " + name(static_cast<uint16_t>(a.port + 1))));
  const std::string closed = codeText(ZENECLOSED);
  ZenDatagramPacket packet(kLoopback, a.port, 16);
  packet.setLength(4);
  EXPECT_EQ(thrownText([&] { a.socket.send(packet); }), closed);
  EXPECT_EQ(thrownText([&] { a.socket.receive(packet); }), closed);
  EXPECT_EQ(thrownText([&] { a.socket.isAvailable(0); }), closed);
  a.socket.close();
  // The socket held a reference to the context until it was destroyed.
  EXPECT_EQ(context->getRefCount(), 2);
}

}  // namespace
