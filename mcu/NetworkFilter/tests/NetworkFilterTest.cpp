/*
 * Exercises a NetworkFilter from outside: which socket it opens, which datagrams it accepts, how
 * its requests are resent, answered or cancelled, and what its settings return. A request goes out
 * through sendRequest, and its future becomes ready on an answer or a cancellation, so tests wait
 * with isAnswered and tell the two apart with getAck. The exchange fixture runs the filter and a
 * fake server over loopback on a fake clock, so timeouts pass when a test advances it. Waiting for
 * a datagram or an answer before the next step keeps the order of events fixed between the
 * threads.
 */
#include "NetworkFilter.h"

#include "FakeClock.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "LogCapture.h"
#include "MCUDeclareStream.h"
#include "MCUMuteAck.h"
#include "MCUPing.h"
#include "MCUPingAck.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using testing_support::FakeMediaServer;
using testing_support::LogCapture;
using testing_support::waitUntil;

using testing_support::kRingSize;

// For lines whose end varies, such as an error text or an address. Searching backwards from
// position 0 can match only at the start of the line.
bool hasLineStartingWith(LogCapture& log, const std::string& prefix) {
  for (const std::string& line : log.lines()) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Answered or cancelled within the bounded wait.
template <class Request>
bool isAnswered(const std::shared_ptr<Request>& request) {
  // A ready future does not say which of the two happened: getAck then returns the answer, or
  // throws std::logic_error for a cancelled request.
  return request->getFuture().wait_for(testing_support::patience()) == std::future_status::ready;
}

TEST(NetworkFilterTest, NewFilterHasTwoInputPinsAndItsThreadWaitsForASocketUntilDestroyed) {
  LogCapture log(true);
  auto filter = std::make_unique<NetworkFilter>(kRingSize, kRingSize);
  // Without this wait the filter could be destroyed before its thread has reached the wait for a
  // socket, and the shutdown from that state would go untested.
  ASSERT_TRUE(waitUntil([&] { return log.contains("Before wait"); }));

  EXPECT_EQ(filter->GetPinCount(), 2);
  EXPECT_NE(filter->GetPin(0), nullptr);
  EXPECT_NE(filter->GetPin(1), nullptr);
  EXPECT_NE(filter->GetPin(0), filter->GetPin(1));
  EXPECT_EQ(filter->GetPin(2), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);

  // Both lines are looked for without waiting, so the thread must have written its last one by the
  // time the destructor returns.
  filter.reset();
  EXPECT_TRUE(log.contains("Shutting down"));
  EXPECT_TRUE(log.contains("Stopping thread"));
}

// The certificate folder is made once for the whole suite, so rootPath() is valid only between
// SetUpTestSuite and TearDownTestSuite. The log is declared before the filter and so outlives it,
// which lets it capture what the filter's thread writes until the end.
class SocketChoiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new testing_support::TemporaryDirectory();
    testing_support::TestPki::makeCa("Filter test CA").writeTo(folder->path(), "root");
  }
  static void TearDownTestSuite() { delete folder; }
  static std::string rootPath() { return (folder->path() / "root.crt").string(); }

  static inline testing_support::TemporaryDirectory* folder = nullptr;
  LogCapture log;
  NetworkFilter filter{kRingSize, kRingSize};
};

TEST_F(SocketChoiceTest, SocketKindFollowsTheRootCertificateAndTheSwitch) {
  struct Case {
    const char* name;
    std::string rootPath;
    bool dtls;
    const char* created;
  };
  const Case cases[] = {
      {"no root certificate", "", true, "UDP socket created on port 0"},
      {"DTLS off", rootPath(), false, "UDP socket created on port 0"},
      {"root certificate in server mode", rootPath(), true, "DTLS socket created on port 0"},
  };
  // The server mode stays on for all three rows, so the differences come from the certificate path
  // and the switch alone.
  filter.UseMCU(true);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    filter.SetRootCertificate(test.rootPath.c_str());
    filter.UseDTLS(test.dtls);
    ASSERT_EQ(filter.StartListening(), S_OK);
    EXPECT_TRUE(log.contains(test.created));
    EXPECT_TRUE(filter.hasSocket());
    // The next row needs this stop: a start with a socket still open keeps that socket and would
    // ignore the new settings.
    filter.StopListening();
    EXPECT_FALSE(filter.hasSocket());
  }
}

TEST_F(SocketChoiceTest, MissingRootFileFallsBackToUdpAndKeepsDtlsForTheNextSocket) {
  const std::string missing = (folder->path() / "missing.crt").string();
  filter.UseMCU(true);
  filter.SetRootCertificate(missing.c_str());

  // The start succeeds although the certificate is missing; a file that exists but cannot be
  // loaded makes it fail instead, as the next test shows.
  ASSERT_EQ(filter.StartListening(), S_OK);

  EXPECT_TRUE(hasLineStartingWith(log, "Exception: "));
  EXPECT_TRUE(log.contains("Unable to load certificate " + missing + ", disabling DTLS..."));
  EXPECT_TRUE(log.contains("UDP socket created on port 0"));
  filter.StopListening();
  // UseDTLS is not called anywhere in this test, so a DTLS socket now shows that the switch is on
  // by default and that the fallback did not turn it off.
  filter.SetRootCertificate(rootPath().c_str());
  ASSERT_EQ(filter.StartListening(), S_OK);
  EXPECT_TRUE(log.contains("DTLS socket created on port 0"));
}

// A root certificate file that is there but cannot be loaded is a configuration error: the start fails with the
// reason, naming the file and no secret, and no socket exists to send anything.
TEST_F(SocketChoiceTest, UnloadableRootFileFailsTheStartAndSendsNothing) {
  // Three ways to be unreadable: certificate markers around a bad body, text without markers, and
  // a folder in place of a file. All three paths exist, which keeps them apart from the missing
  // file.
  const std::filesystem::path corrupt = folder->path() / "corrupt.crt";
  testing_support::writeFile(corrupt, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  const std::filesystem::path notACertificate = folder->path() / "notes.crt";
  testing_support::writeFile(notACertificate, "a text file, not a certificate\n");
  const std::filesystem::path aFolder = folder->path() / "folder.crt";
  std::filesystem::create_directories(aFolder);
  const std::string password = "the media password";
  for (const std::filesystem::path& path : {corrupt, notACertificate, aFolder}) {
    SCOPED_TRACE(path.string());
    LogCapture caseLog(true);
    FakeMediaServer server(false);
    // Hides the fixture's filter of the same name, so each path starts with a fresh filter and no
    // earlier settings.
    NetworkFilter filter(kRingSize, kRingSize);
    filter.UseMCU(true);
    filter.SetLogin("alice");
    // The password is set so that the search through the log lines at the end has something to
    // find if an error text ever included it.
    filter.SetPassword(password.c_str());
    filter.SetRootCertificate(path.string().c_str());
    filter.SetAddressText("127.0.0.1", "", server.port(FakeMediaServer::Public), true);

    EXPECT_EQ(filter.StartListening(), E_FAIL);
    EXPECT_FALSE(filter.hasSocket());
    EXPECT_TRUE(caseLog.contains("Exception while creating socket: Unable to load certificate " + path.string() +
                                 ": the file is not a readable certificate"));
    // Falling back to plain UDP, as for a missing file, would show up here.
    EXPECT_FALSE(hasLineStartingWith(caseLog, "UDP socket created"));
    // A request made after the failed start must not bring up a socket or reach the server.
    filter.sendRequest(std::make_shared<MCUPing>());
    EXPECT_TRUE(server.received().empty());
    for (const std::string& line : caseLog.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
}

// Whether the socket came out IPv4 or IPv6 shows in which servers' answers get through: each family's socket
// sends to its own family only.
TEST(NetworkFilterSocketFamilyTest, SocketIsIPv6OnlyWhenBothAddressesHoldOne) {
  struct Case {
    const char* name;
    bool serverIPv6;
    const char* ipv4Text;
    const char* ipv6Text;
  };
  const Case cases[] = {
      {"IPv6 addresses only", true, "", "::1"},
      {"IPv4 addresses only", false, "127.0.0.1", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeMediaServer server(test.serverIPv6);
    NetworkFilter filter(kRingSize, kRingSize);
    // Both addresses get the same family, because the choice of the socket depends on the two
    // together.
    filter.SetAddressText(test.ipv4Text, test.ipv6Text, server.port(FakeMediaServer::Public), true);
    filter.SetAddressText(test.ipv4Text, test.ipv6Text, server.port(FakeMediaServer::Private), false);
    ASSERT_EQ(filter.StartListening(), S_OK);
    auto request = std::make_shared<MCUPing>();
    // The public socket is named as the destination; without one the request would go to the
    // address set last, the private one.
    filter.sendRequest(request, server.peerOf(FakeMediaServer::Public));
    EXPECT_TRUE(isAnswered(request));
    EXPECT_NE(request->getAck(), nullptr);
  }
}

// The loopback addresses have both forms, so the filter's socket is dual-stack; a server on an IPv4 socket reaches
// it as ::ffff:127.0.0.1, which counts as its IPv4 address.
TEST(NetworkFilterSocketFamilyTest, DualStackSocketAcceptsAndAnswersAnIPv4Sender) {
  FakeMediaServer ipv4Server(false);
  FakeMediaServer ipv6Server(true);
  NetworkFilter filter(kRingSize, kRingSize);
  filter.SetAddress(0x7F000001, ipv4Server.port(FakeMediaServer::Public), true);
  filter.SetAddressText("", "::1", ipv6Server.port(FakeMediaServer::Public), false);
  ASSERT_EQ(filter.StartListening(), S_OK);
  auto request = std::make_shared<MCUPing>();
  // With no destination given, this goes to the address set last, which is the IPv6 server. Its
  // answer must be there before the port is read below, or the list of received pings could be
  // empty.
  filter.sendRequest(request);
  ASSERT_TRUE(isAnswered(request));
  // The filter did not ask for a fixed port, so the system chose one, and the sender address of
  // its ping is how the test learns it.
  const uint16_t filterPort = ipv6Server.receivedWithId(MCUPing::kTypeId).back().sender.getPort();

  MCUPing ping;
  ping.setSeq(77);
  // The IPv4 server now speaks first, to the filter's port on 127.0.0.1. The filter must both
  // accept this sender and send its answer back over IPv4.
  ipv4Server.sendMessage(ping, ZenPeerAddress(ZenInet(0x7F000001), filterPort));

  ASSERT_TRUE(ipv4Server.waitForId(MCUPingAck::kTypeId));
  // An answer repeats the number of the request; 77 shows that it belongs to this ping.
  EXPECT_EQ(ipv4Server.receivedWithId(MCUPingAck::kTypeId)[0].message->getSeq(), 77u);
}

TEST(NetworkFilterDtlsTest, ServerModeFilterIsTheDtlsClientOfTheServer) {
  LogCapture log(true);
  testing_support::ContextHolder serverContext = testing_support::makeServer(ZEN_PROTOCOL_DTLS);
  FakeMediaServer server(true, serverContext.get());
  NetworkFilter filter(kRingSize, kRingSize);
  filter.UseMCU(true);
  filter.SetRootCertificate(testing_support::caFile().c_str());
  filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
  filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Private), false);
  ASSERT_EQ(filter.StartListening(), S_OK);
  ASSERT_TRUE(log.contains("DTLS socket created on port 0"));

  auto request = std::make_shared<MCUPing>();
  // The test starts no handshake itself: the ping is the first thing sent, and it has to survive
  // until the connection is set up.
  filter.sendRequest(request);

  ASSERT_TRUE(isAnswered(request));
  EXPECT_NE(request->getAck(), nullptr);
  EXPECT_TRUE(hasLineStartingWith(log, "Handshake received from"));
  // An answer alone would not prove encryption, so the log must also show that the filter did not
  // go over to plain UDP with this server.
  EXPECT_FALSE(hasLineStartingWith(log, "Plain UDP with"));
}

TEST_F(SocketChoiceTest, SecondStartKeepsTheSocket) {
  ASSERT_EQ(filter.StartListening(), S_OK);
  // The second start reports success too, so a caller may repeat it without stopping first.
  ASSERT_EQ(filter.StartListening(), S_OK);
  EXPECT_TRUE(log.contains("Socket already created"));
  EXPECT_TRUE(filter.hasSocket());
}

TEST_F(SocketChoiceTest, PortInUseFailsTheStart) {
  FakeMediaServer server;
  // The fake server holds this port for the whole test, so the filter cannot bind to it.
  filter.SetLocalPort(server.port(FakeMediaServer::Public));
  EXPECT_EQ(filter.StartListening(), E_FAIL);
  EXPECT_TRUE(hasLineStartingWith(log, "Exception while creating socket: "));
  EXPECT_FALSE(filter.hasSocket());
}

// A filter listening on loopback with the fake server's public and private sockets as its two addresses.
class NetworkFilterExchangeTest : public testing::Test {
 protected:
  // The order matters: the address set last becomes the default peer. Requests without a
  // destination therefore go to the private socket, and once the filter is connected only answers
  // from there count.
  void SetUp() override {
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Private), false);
    ASSERT_EQ(filter.StartListening(), S_OK);
  }

  // The filter's socket, as the server sees it: learnt from an answered request.
  ZenPeerAddress filterAddress() {
    // The address is learnt once and kept, so later calls send no further ping that would add to
    // what the server has recorded.
    if (!learntAddress) {
      // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not
      // compile in a function that returns one.
      EXPECT_TRUE(isAnswered(ping(FakeMediaServer::Public)));
      learntAddress = server.receivedWithId(MCUPing::kTypeId).back().sender;
    }
    return *learntAddress;
  }

  // Returns without waiting, so a test can look at the request while it is pending, or hold
  // several at once.
  std::shared_ptr<MCUPing> ping(std::optional<FakeMediaServer::Socket> to = std::nullopt) {
    auto request = std::make_shared<MCUPing>();
    if (to) {
      filter.sendRequest(request, server.peerOf(*to));
    } else {
      filter.sendRequest(request);
    }
    return request;
  }

  // Members are built in this order and destroyed in reverse. The fake clock is thus in place
  // before the filter's thread starts and stays until that thread has ended, and the server
  // outlives the filter too.
  testing_support::ScopedFakeClock clock;
  FakeMediaServer server;
  NetworkFilter filter{kRingSize, kRingSize};
  std::optional<ZenPeerAddress> learntAddress;
};

TEST_F(NetworkFilterExchangeTest, BeforeTheConnectionAnswersFromEitherAddressAreAcceptedAndOthersDropped) {
  server.answerFrom(FakeMediaServer::Other);
  const auto dropped = ping(FakeMediaServer::Public);
  // The server must have the first ping before its answering socket is set back, or that ping
  // could be answered from an accepted address.
  ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, 1));
  server.answerFrom(std::nullopt);
  const auto fromPublic = ping(FakeMediaServer::Public);
  const auto fromPrivate = ping(FakeMediaServer::Private);

  EXPECT_TRUE(isAnswered(fromPublic));
  EXPECT_TRUE(isAnswered(fromPrivate));
  // Loopback keeps the order of the server's sendings: the dropped answer was read before the later ones.
  EXPECT_EQ(dropped->getFuture().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The one left is the request whose answer was dropped. The clock stands still, so it is neither
  // resent nor cancelled meanwhile.
  EXPECT_EQ(filter.pendingRequestCount(), 1u);
}

TEST_F(NetworkFilterExchangeTest, OnceConnectedOnlyThePeerAddressIsAccepted) {
  filter.setConnected(true);
  const auto fromPublic = ping(FakeMediaServer::Public);
  const auto fromPeer = ping();  // the private address, set last

  EXPECT_TRUE(isAnswered(fromPeer));
  // This request was sent first, so by the time the later one is answered, its own answer has
  // already been refused.
  EXPECT_EQ(fromPublic->getFuture().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

// Each malformed datagram is dropped and the thread goes on: a request sent after it is still answered.
TEST_F(NetworkFilterExchangeTest, MalformedDatagramsAreDroppedAndReceivingGoesOn) {
  using Fault = FakeMediaServer::Fault;
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // none: an empty datagram
    const char* cause;           // none: dropped without being counted
  };
  const Case cases[] = {
      {"empty datagram", std::nullopt, nullptr},
      {"type 3 in byte 0", Fault::BadFirstByte, PacketManager::kDropInvalidFirstByte},
      {"unknown type id", Fault::UnknownId, nullptr},
      {"body cut inside the number", Fault::Truncated, NetworkFilter::kDropFailed},
      {"name count beyond the bytes", Fault::OversizedCount, NetworkFilter::kDropFailed},
      {"longer than a receive chunk", Fault::OverChunk, NetworkFilter::kDropOverChunk},
  };
  const char* const causes[] = {PacketManager::kDropInvalidFirstByte, NetworkFilter::kDropFailed,
                                NetworkFilter::kDropOverChunk};
  const ZenPeerAddress from = filterAddress();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::map<std::string, uint64_t> counts;
    // The counters run on through all rows, so each row takes their values first and compares
    // against those.
    for (const char* cause : causes) counts[cause] = filter.receiveDropCount(cause);
    if (test.fault) {
      server.sendFault(*test.fault, from, FakeMediaServer::Public);
    } else {
      server.sendRaw({}, from, FakeMediaServer::Public);
    }
    // The ping leaves after the malformed datagram and its answer comes from the same server
    // socket, so the datagram has been handled once the ping is answered. This makes it sound to
    // read the counters without waiting.
    EXPECT_TRUE(isAnswered(ping(FakeMediaServer::Public)));
    if (test.cause) ++counts[test.cause];
    // Every cause is compared, not only the expected one, so a datagram counted under a wrong
    // cause or counted twice is noticed. For rows without a cause all counters must stay as they
    // were.
    for (const char* cause : causes) EXPECT_EQ(filter.receiveDropCount(cause), counts[cause]) << cause;
  }
}

TEST_F(NetworkFilterExchangeTest, AFloodOfMalformedDatagramsIsLoggedAsSummariesThatKeepEveryCount) {
  using Fault = FakeMediaServer::Fault;
  constexpr uint64_t kRounds = 5000;
  // Small bursts, each followed by an answered request, so that no datagram is lost to a full socket buffer.
  constexpr uint64_t kRoundsPerBurst = 25;
  const ZenPeerAddress from = filterAddress();
  LogCapture log;
  for (uint64_t round = 0; round < kRounds; ++round) {
    for (const Fault fault : {Fault::BadFirstByte, Fault::Truncated, Fault::OversizedCount, Fault::OverChunk})
      server.sendFault(fault, from, FakeMediaServer::Public);
    // A burst is 25 rounds of 4 datagrams, 100 in all, before the filter is given time to catch
    // up. The clock moves after every 500 rounds, so 5000 rounds advance it 10 times by 6 seconds.
    if ((round + 1) % kRoundsPerBurst != 0) continue;
    ASSERT_TRUE(isAnswered(ping(FakeMediaServer::Public)));
    // Several summary intervals pass during the flood.
    if ((round + 1) % (20 * kRoundsPerBurst) == 0) clock->advance(std::chrono::seconds(6));
  }
  EXPECT_EQ(filter.receiveDropCount(PacketManager::kDropInvalidFirstByte), kRounds);
  // Truncated and OversizedCount share this cause, so each round adds two.
  EXPECT_EQ(filter.receiveDropCount(NetworkFilter::kDropFailed), 2 * kRounds);
  EXPECT_EQ(filter.receiveDropCount(NetworkFilter::kDropOverChunk), kRounds);
  const size_t lines = log.lines().size();
  std::printf("%llu malformed datagrams: %zu log lines\n", static_cast<unsigned long long>(4 * kRounds), lines);
  // 20000 datagrams may leave fewer than 100 lines, while the counters above still hold every one
  // of them.
  EXPECT_LT(lines, 100u);
}

TEST_F(NetworkFilterExchangeTest, UnansweredRequestIsResentThreeTimesThenCancelled) {
  server.setSilent(true);
  const auto request = ping();
  ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, 1));
  // Each copy must arrive before the clock moves again; otherwise two periods could fall into one
  // pass of the filter and only one copy would be sent. Copies 2, 3 and 4 are the three resends.
  for (size_t copies = 2; copies <= 4; ++copies) {
    clock->advance(std::chrono::seconds(6));
    ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, copies));
  }
  // The fifth period finds a request already sent four times, so it is cancelled instead of sent
  // again.
  clock->advance(std::chrono::seconds(6));
  ASSERT_TRUE(isAnswered(request));
  EXPECT_THROW(request->getAck(), std::logic_error);
  EXPECT_EQ(filter.pendingRequestCount(), 0u);

  const auto copies = server.receivedWithId(MCUPing::kTypeId);
  ASSERT_EQ(copies.size(), 4u);
  for (const auto& copy : copies) {
    // A resend repeats the same request: same number, same destination, same sending socket and
    // the same first byte as the first copy.
    EXPECT_EQ(copy.message->getSeq(), request->getSeq());
    EXPECT_EQ(copy.socket, FakeMediaServer::Private);
    EXPECT_EQ(copy.sender, copies[0].sender);
    EXPECT_EQ(copy.bytes[0], 0x10);
  }
}

TEST_F(NetworkFilterExchangeTest, AnswerToAResendEndsTheRequest) {
  server.dropFirstCopies(1);
  const auto request = ping();
  // The server records the first copy although it leaves it unanswered, so this wait ensures that
  // the clock moves only after the first sending.
  ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, 1));
  clock->advance(std::chrono::seconds(6));

  ASSERT_TRUE(isAnswered(request));
  EXPECT_NE(request->getAck(), nullptr);
  EXPECT_EQ(filter.pendingRequestCount(), 0u);
}

TEST_F(NetworkFilterExchangeTest, AnswerOfAnotherClassCancelsTheRequestItNames) {
  // The answer carries the number of the ping but is of a class that does not fit it. The clock is
  // not advanced, so the cancellation can only come from this answer and not from a timeout.
  server.setAnswerer(MCUPing::kTypeId, [](const MCUMsg&) { return std::make_shared<MCUMuteAck>(true); });
  const auto request = ping();

  ASSERT_TRUE(isAnswered(request));
  EXPECT_THROW(request->getAck(), std::logic_error);
  EXPECT_EQ(filter.pendingRequestCount(), 0u);
}

TEST_F(NetworkFilterExchangeTest, ConnectedFilterPingsAfterFiveSecondsWithoutOutput) {
  filter.setConnected(true);
  // The keep-alive period counts from the last output, so one datagram has to go out first.
  ASSERT_TRUE(isAnswered(ping()));
  ASSERT_EQ(server.receivedWithId(MCUPing::kTypeId).size(), 1u);

  clock->advance(std::chrono::seconds(6));

  ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, 2));
  // The keep-alive ping is a request like any other and must be answered and removed; the count is
  // read after that to show that no further ping followed.
  ASSERT_TRUE(waitUntil([&] { return filter.pendingRequestCount() == 0; }));
  EXPECT_EQ(server.receivedWithId(MCUPing::kTypeId).size(), 2u);
}

TEST_F(NetworkFilterExchangeTest, NoKeepAliveBeforeTheFirstDatagramOrWhileDatagramsFlow) {
  filter.setConnected(true);
  clock->advance(std::chrono::seconds(60));
  // The test runs a pass itself, so the check below does not depend on whether the filter's thread
  // has already seen the new time.
  filter.processPendingRequests();
  EXPECT_EQ(filter.pendingRequestCount(), 0u);

  // Requests to the other socket are answered from there and so dropped: each stays pending, and the only
  // datagrams the peer sees are the test's own.
  ASSERT_TRUE(isAnswered(ping()));
  // One datagram per second for 12 seconds is longer than the keep-alive period, but no gap
  // between two sendings reaches 5 seconds.
  for (int second = 0; second < 12; ++second) {
    clock->advance(std::chrono::seconds(1));
    filter.sendRequest(std::make_shared<MCUPing>(), server.peerOf(FakeMediaServer::Other));
    filter.processPendingRequests();
  }
  // The first ping to the peer and the 12 to the other socket make 13. Resends may add more, so
  // the check counts only what reached the private socket.
  ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, 13));
  size_t toPeer = 0;
  for (const auto& datagram : server.receivedWithId(MCUPing::kTypeId))
    toPeer += datagram.socket == FakeMediaServer::Private;
  EXPECT_EQ(toPeer, 1u);
}

TEST_F(NetworkFilterExchangeTest, HousekeepingGoesOnWithoutASocket) {
  server.setSilent(true);
  const auto request = ping();
  ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, 1));
  filter.StopListening();
  // The second stop finds no socket left and must leave the pending request alone.
  filter.StopListening();

  // Each pass that finds the request expired counts a sending, socket or not, until it is cancelled.
  EXPECT_TRUE(waitUntil([&] {
    // The clock moves inside the polled condition because cancelling takes several expired
    // periods, and without a socket there is no datagram to wait for between them.
    clock->advance(std::chrono::seconds(6));
    return request->getFuture().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_THROW(request->getAck(), std::logic_error);
  // Only the copy from before the stop arrived: the later sendings were counted but put nothing on
  // the wire.
  EXPECT_EQ(server.receivedWithId(MCUPing::kTypeId).size(), 1u);
}

// A connected filter keeps one keep-alive ping per period while it has a socket, and registers none once the
// socket is gone (peer mode: Disconnect leaves the connected flag set, StopListening drops the socket).
TEST_F(NetworkFilterExchangeTest, KeepAlivePingsOnlyWithASocketAndOneAtATime) {
  struct Case {
    const char* name;
    bool keepSocket;
    size_t keepAlivePings;  // in a minute after the last output
  };
  // With a socket, pings are due at 6, 12, 18 and so on up to 60 seconds, which makes 10: at whole
  // seconds, 6 is the first step past the 5 seconds without output.
  for (const Case& test : {Case{"with a socket", true, 10}, Case{"socket gone", false, 0}}) {
    SCOPED_TRACE(test.name);
    NetworkFilter caseFilter(kRingSize, kRingSize);
    FakeMediaServer caseServer;
    caseFilter.SetAddress(0x7F000001, caseServer.port(FakeMediaServer::Public), true);
    ASSERT_EQ(caseFilter.StartListening(), S_OK);
    caseFilter.setConnected(true);
    const auto first = std::make_shared<MCUPing>();
    caseFilter.sendRequest(first);
    ASSERT_TRUE(isAnswered(first));
    if (!test.keepSocket) {
      ASSERT_EQ(caseFilter.Disconnect(), S_OK);
      caseFilter.StopListening();
      // Confirms that the filter still counts as connected, so the absence of pings below is due
      // to the missing socket alone.
      ASSERT_TRUE(caseFilter.isConnected());
    }

    for (int second = 1; second <= 60; ++second) {
      clock->advance(std::chrono::seconds(1));
      caseFilter.processPendingRequests();
      // Answered at once over loopback; without a socket nothing may stay behind.
      if (test.keepSocket) {
        // The ping must be answered before the next second begins; one left pending would hold
        // back the next and change the count.
        ASSERT_TRUE(waitUntil([&] { return caseFilter.pendingRequestCount() == 0; }));
      } else {
        ASSERT_EQ(caseFilter.pendingRequestCount(), 0u);
      }
    }
    // The extra 1 is the ping the test sent itself before the minute began.
    ASSERT_TRUE(caseServer.waitForId(MCUPing::kTypeId, 1 + test.keepAlivePings));
    EXPECT_EQ(caseServer.receivedWithId(MCUPing::kTypeId).size(), 1 + test.keepAlivePings);
  }
}

// While a keep-alive ping goes unanswered it is resent and cancelled as any request; no second one joins it.
TEST_F(NetworkFilterExchangeTest, UnansweredKeepAliveIsNotJoinedByAnother) {
  filter.setConnected(true);
  ASSERT_TRUE(isAnswered(ping()));
  // Silence begins only after the first ping was answered, so the keep-alive period is already
  // running and nothing else is pending.
  server.setSilent(true);
  for (int second = 1; second <= 60; ++second) {
    clock->advance(std::chrono::seconds(1));
    filter.processPendingRequests();
    ASSERT_LE(filter.pendingRequestCount(), 1u);
  }
  // Pings start at 6, 30 and 54 s; each goes out every 6 s, four times, and the next waits for the one before
  // to be cancelled and for 5 s without output.
  ASSERT_TRUE(server.waitForId(MCUPing::kTypeId, 11));
  // The 11 copies are the answered ping, four at 6 to 24 seconds, four at 30 to 48, and two at 54
  // and 60. Copies of one ping share its number, so the set holds 1 + 3 = 4 entries.
  std::set<uint32_t> numbers;
  for (const auto& datagram : server.receivedWithId(MCUPing::kTypeId)) numbers.insert(datagram.message->getSeq());
  EXPECT_EQ(numbers.size(), 4u);
}

TEST(NetworkFilterSettingsTest, TextGettersAreCutToTheirCapacityAndTerminated) {
  NetworkFilter filter(kRingSize, kRingSize);
  char buffer[16];
  ASSERT_EQ(filter.GetVersion(buffer, sizeof buffer), S_OK);
  EXPECT_STREQ(buffer, "1.8.1328");
  // The capacity includes the terminating zero: 4 leaves room for three characters, and 6 below
  // for five.
  filter.GetVersion(buffer, 4);
  EXPECT_STREQ(buffer, "1.8");

  filter.SetLogin("a-rather-long-login");
  filter.SetPassword("secret");
  filter.GetLogin(buffer, 6);
  EXPECT_STREQ(buffer, "a-rat");
  filter.GetPassword(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "secret");

  int32_t flag = 0;
  filter.GetStatusFlag(&flag);
  EXPECT_EQ(flag, 1);
}

TEST(NetworkFilterSettingsTest, AddressRule) {
  NetworkFilter filter(kRingSize, kRingSize);
  filter.SetAddress(0x0A000001, 1000, true);
  // 0xFFFFFFFF is not taken as an address, and the whole call is ignored: the port stays 1000 as
  // well, not 2000.
  filter.SetAddress(0xFFFFFFFF, 2000, true);
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  filter.GetAddress(&ipv4, &port, true);
  EXPECT_EQ(ipv4, 0x0A000001u);
  EXPECT_EQ(port, 1000);

  ASSERT_EQ(filter.SetAddressText("", "::1", 3000, false), S_OK);
  // Filled beforehand so that the empty result must have been written by the getter and is not
  // just the initial state.
  char ipv4Text[16] = "x";
  char ipv6Text[46] = "";
  filter.GetAddressText(ipv4Text, sizeof ipv4Text, ipv6Text, sizeof ipv6Text, &port, false);
  EXPECT_STREQ(ipv4Text, "");
  EXPECT_STREQ(ipv6Text, "::1");
  EXPECT_EQ(port, 3000);
  // A null port is allowed when the caller does not want it, and a capacity of 3 cuts "::1" to two
  // characters.
  filter.GetAddressText(ipv4Text, sizeof ipv4Text, ipv6Text, 3, nullptr, false);
  EXPECT_STREQ(ipv6Text, "::");
}

TEST(NetworkFilterSettingsTest, VerboseTurnsOnTheDebugLevelOfTheWholeProcess) {
  LogCapture log(false);
  NetworkFilter filter(kRingSize, kRingSize);
  filter.UseVerbose(true);
  // The test writes these lines itself, not through the filter, so their presence shows that the
  // switch acts on the log level of the process.
  ZENLOG(ZEN_LOG_DEBUG, "a debug line of another component");
  filter.UseVerbose(false);
  ZENLOG(ZEN_LOG_DEBUG, "a hidden debug line");

  EXPECT_TRUE(log.contains("Verbose mode: yes"));
  EXPECT_TRUE(log.contains("a debug line of another component"));
  EXPECT_FALSE(log.contains("a hidden debug line"));
}

TEST(NetworkFilterSettingsTest, SendingWithoutASocketDropsTheDatagramQuietly) {
  LogCapture log(false);
  NetworkFilter filter(kRingSize, kRingSize);
  auto request = std::make_shared<MCUPing>();
  filter.sendRequest(request);
  // The request is still registered although nothing could be sent, so it stays open to the usual
  // resending and cancelling.
  EXPECT_EQ(filter.pendingRequestCount(), 1u);
  EXPECT_FALSE(hasLineStartingWith(log, "Unable to send packet"));
}

}  // namespace
