#include "CMediaSample.h"
#include "FakeClock.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "MCUAuthentifyAck.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUDisconnect.h"
#include "MCUPing.h"
#include "MCUPresent.h"
#include "MCUSetNumVideos.h"
#include "MCUSetNumVideosAck.h"
#include "MCUVersion.h"
#include "MCUVersionAck.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "RecordingFilterListener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::LogCapture;
using testing_support::waitUntil;
using testing_support::withTimePassing;
using Bytes = std::vector<uint8_t>;

using testing_support::kRingSize;

// A server-mode filter whose public and private addresses are the fake server's two sockets, with the input
// media types the conference client fills, and a fake clock to give requests up.
class NetworkFilterConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    filter.UseMCU(true);
    filter.SetLogin("someone");
    filter.SetPassword("a secret of more than thirty-two characters");
    filter.SetSessionId(4711);
    filter.GetPin(0)->mediaType() = testing_support::speexAudioType();
    filter.GetPin(1)->mediaType() = testing_support::videoType(FORMAT_VIDEOINFO);
    filter.setListener(&listener);
    filter.AddEventHandler(&listener);
  }
  void TearDown() override {
    filter.setListener(nullptr);
    filter.RemoveEventHandler(&listener);
  }

  void listen(bool twoAddresses = true) {
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    filter.SetAddress(0x7F000001, server.port(twoAddresses ? FakeMediaServer::Private : FakeMediaServer::Public),
                      false);
    ASSERT_EQ(filter.StartListening(), S_OK);
  }

  // A server-mode filter of the case's own, listening, with the server's public socket as its one address.
  static std::unique_ptr<NetworkFilter> listeningTo(FakeMediaServer& target) {
    auto made = std::make_unique<NetworkFilter>(kRingSize, kRingSize);
    made->UseMCU(true);
    made->SetAddress(0x7F000001, target.port(FakeMediaServer::Public), true);
    EXPECT_EQ(made->StartListening(), S_OK);
    return made;
  }

  void answerVersion(uint16_t version) {
    server.setAnswerer(MCUVersion::kTypeId,
                       FakeMediaServer::answerWith(MCUVersionAck::kTypeId, FakeMediaServer::u16Bytes(version)));
  }
  void answerAuthentication(uint8_t status) {
    server.setAnswerer(MCUAuthentify::kTypeId, FakeMediaServer::answerWith(MCUAuthentifyAck::kTypeId, {status}));
  }

  testing_support::ScopedFakeClock clock;
  FakeMediaServer server;
  testing_support::RecordingFilterListener listener;
  NetworkFilter filter{kRingSize, kRingSize};
};

TEST_F(NetworkFilterConnectTest, TwoAddressesGetOneAuthenticationEachAndTheFirstAnswerChoosesThePeer) {
  struct Case {
    const char* name;
    std::vector<FakeMediaServer::Socket> silent;
    ResultCode result;
    std::optional<FakeMediaServer::Socket> peer;
    const char* logged;
  };
  const Case cases[] = {
      {"private answers, public never",
       {FakeMediaServer::Public},
       S_OK,
       FakeMediaServer::Private,
       "Received ack from private address"},
      {"public answers, private never",
       {FakeMediaServer::Private},
       S_OK,
       FakeMediaServer::Public,
       "Received ack from public address"},
      {"neither answers",
       {FakeMediaServer::Public, FakeMediaServer::Private},
       E_FAIL,
       std::nullopt,
       "Both acks were cancelled"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeMediaServer caseServer;
    NetworkFilter caseFilter(kRingSize, kRingSize);
    caseFilter.UseMCU(true);
    caseFilter.SetLogin("someone");
    caseFilter.SetPassword("a secret of more than thirty-two characters");
    caseFilter.SetSessionId(4711);
    caseFilter.SetAddress(0x7F000001, caseServer.port(FakeMediaServer::Public), true);
    caseFilter.SetAddress(0x7F000001, caseServer.port(FakeMediaServer::Private), false);
    ASSERT_EQ(caseFilter.StartListening(), S_OK);
    for (FakeMediaServer::Socket socket : test.silent) caseServer.setSilentOn(socket, true);
    LogCapture log(true);

    // Time passes only when nothing answers: an answer comes in real time.
    const auto connect = [&] { return caseFilter.Connect(); };
    EXPECT_EQ(test.peer ? connect() : withTimePassing(*clock, connect), test.result);

    EXPECT_TRUE(log.contains(test.logged));
    const auto authentications = caseServer.receivedWithId(MCUAuthentify::kTypeId);
    // The server reads its two sockets on their own, so arrival order says nothing: the sequence numbers give the
    // order of sending.
    const auto firstTo = [&](FakeMediaServer::Socket socket) {
      return std::find_if(authentications.begin(), authentications.end(),
                          [socket](const auto& datagram) { return datagram.socket == socket; });
    };
    const auto toPublic = firstTo(FakeMediaServer::Public);
    const auto toPrivate = firstTo(FakeMediaServer::Private);
    ASSERT_NE(toPublic, authentications.end());
    ASSERT_NE(toPrivate, authentications.end());
    EXPECT_EQ(toPrivate->message->getSeq(), toPublic->message->getSeq() + 1);
    const auto credentials = FakeMediaServer::credentialsOf(*toPublic);
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->login, "someone");
    EXPECT_EQ(credentials->password, "a secret of more than thirty-two characters");
    EXPECT_EQ(credentials->sessionId, 4711u);
    uint8_t connected = 9;
    caseFilter.IsConnected(&connected);
    EXPECT_EQ(connected, test.result == S_OK ? 1 : 0);
    if (!test.peer) {
      EXPECT_TRUE(log.contains("Not authentified, leaving..."));
      EXPECT_TRUE(caseServer.receivedWithId(MCUVersion::kTypeId).empty());
      continue;
    }
    // The version exchange and the declaration go to the address that answered. The fake clock runs ahead of a
    // slow answer, so a request may be resent: each copy must go there too.
    for (const uint32_t request : {MCUVersion::kTypeId, MCUDeclareStream::kTypeId}) {
      const auto sent = caseServer.receivedWithId(request);
      ASSERT_FALSE(sent.empty()) << request;
      for (const auto& datagram : sent) EXPECT_EQ(datagram.socket, *test.peer) << request;
    }
    // From then on only the peer is heard: a presence from the other address is dropped.
    const ZenPeerAddress filterAddress = authentications[0].sender;
    const FakeMediaServer::Socket other =
        *test.peer == FakeMediaServer::Public ? FakeMediaServer::Private : FakeMediaServer::Public;
    caseServer.sendMessage(*FakeMediaServer::flagAndNames(MCUPresent::kTypeId, 500, true, {"other"}), filterAddress,
                           other);
    caseServer.sendMessage(*FakeMediaServer::flagAndNames(MCUPresent::kTypeId, 501, true, {"peer"}), filterAddress,
                           *test.peer);
    ASSERT_TRUE(waitUntil([&] { return caseFilter.participants().count("peer") == 1; }));
    EXPECT_EQ(caseFilter.participants().count("other"), 0u);
  }
}

// Once the public address answered, the authentication sent to the private one is dropped: its answer would be
// refused as coming from another address, and each copy resent would reach the server as a new authentication
// from the private side, which a server may take as the participant moving there.
TEST_F(NetworkFilterConnectTest, TheAuthenticationToTheAddressNotChosenIsNotResent) {
  listen();
  server.setSilentOn(FakeMediaServer::Private, true);

  ASSERT_EQ(filter.Connect(), S_OK);

  EXPECT_EQ(filter.pendingRequestCount(), 0u);
  // Past the resend period, each receive pass would resend what is still pending.
  clock->advance(std::chrono::seconds(NetworkFilter::kResendSeconds + 1));
  for (int pass = 0; pass < 2; ++pass) {
    auto ping = std::make_shared<MCUPing>();
    filter.sendRequest(ping);
    ASSERT_EQ(ping->getFuture().wait_for(testing_support::patience()), std::future_status::ready);
  }
  const auto authentications = server.receivedWithId(MCUAuthentify::kTypeId);
  EXPECT_EQ(std::count_if(authentications.begin(), authentications.end(),
                          [](const auto& datagram) { return datagram.socket == FakeMediaServer::Private; }),
            1);
}

TEST_F(NetworkFilterConnectTest, OneAddressAuthenticatesOnceAndDeclaresTheInputTypesVideoFirst) {
  listen(false);
  answerVersion(2);
  LogCapture log(true);

  ASSERT_EQ(filter.Connect(), S_OK);

  EXPECT_TRUE(log.contains("Has only one address"));
  EXPECT_EQ(server.receivedWithId(MCUAuthentify::kTypeId).size(), 1u);
  EXPECT_EQ(filter.getServerVersion(), 2);
  // A later connection stores the version of its own exchange, 0 included.
  answerVersion(0);
  ASSERT_EQ(filter.Connect(), S_OK);
  EXPECT_EQ(filter.getServerVersion(), 0);
  const auto declarations = server.receivedWithId(MCUDeclareStream::kTypeId);
  ASSERT_EQ(declarations.size(), 2u);
  const auto& declaration = static_cast<const MCUDeclareStream&>(*declarations[0].message);
  const Bytes video = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO));
  const Bytes audio = testing_support::flatten(testing_support::speexAudioType());
  EXPECT_EQ(Bytes(declaration.getVideoFormat(), declaration.getVideoFormat() + declaration.getVideoFormatLength()),
            video);
  EXPECT_EQ(Bytes(declaration.getAudioFormat(), declaration.getAudioFormat() + declaration.getAudioFormatLength()),
            audio);
}

TEST_F(NetworkFilterConnectTest, EveryFailedStepLeavesTheFilterNotConnected) {
  struct Case {
    const char* name;
    std::function<void(FakeMediaServer&)> arrange;
    std::optional<uint32_t> unanswered;  // the type of the request the server never answers
    ResultCode result;
    bool versionSent;
    const char* logged;
  };
  const Case cases[] = {
      {"authentication refused",
       [](FakeMediaServer& fake) {
         fake.setAnswerer(MCUAuthentify::kTypeId, FakeMediaServer::answerWith(MCUAuthentifyAck::kTypeId, {3}));
       },
       std::nullopt, E_FAIL, false, "Not authentified, leaving..."},
      {"version never answered",
       [](FakeMediaServer& fake) { fake.setAnswerer(MCUVersion::kTypeId, [](const MCUMsg&) { return nullptr; }); },
       MCUVersion::kTypeId, E_FAIL, true, "Exception while exchanging versions: ack canceled"},
      // The declaration's answer is not looked at.
      {"declaration never answered",
       [](FakeMediaServer& fake) {
         fake.setAnswerer(MCUDeclareStream::kTypeId, [](const MCUMsg&) { return nullptr; });
       },
       MCUDeclareStream::kTypeId, S_OK, true, "Received ack for stream declaration"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeMediaServer caseServer;
    const std::unique_ptr<NetworkFilter> made = listeningTo(caseServer);
    NetworkFilter& caseFilter = *made;
    test.arrange(caseServer);
    LogCapture log(true);

    const auto connect = [&] { return caseFilter.Connect(); };
    const auto unansweredSent = [&] { return !caseServer.receivedWithId(*test.unanswered).empty(); };
    EXPECT_EQ(test.unanswered ? withTimePassing(*clock, connect, unansweredSent) : connect(), test.result);

    EXPECT_TRUE(log.contains(test.logged));
    EXPECT_EQ(caseServer.receivedWithId(MCUVersion::kTypeId).empty(), !test.versionSent);
    uint8_t connected = 9;
    caseFilter.IsConnected(&connected);
    EXPECT_EQ(connected, test.result == S_OK ? 1 : 0);
  }
}

TEST_F(NetworkFilterConnectTest, PeerModeTakesTheDeclarationAnswersResult) {
  filter.UseMCU(false);
  listen(false);
  struct Case {
    bool result;
    ResultCode expected;
  };
  for (const Case& test : {Case{false, E_FAIL}, Case{true, S_OK}}) {
    SCOPED_TRACE(test.result);
    server.setAnswerer(MCUDeclareStream::kTypeId,
                       [result = test.result](const MCUMsg&) { return std::make_shared<MCUDeclareStreamAck>(result); });
    EXPECT_EQ(filter.Connect(), test.expected);
    uint8_t connected = 9;
    filter.IsConnected(&connected);
    EXPECT_EQ(connected, test.result ? 1 : 0);
  }
  EXPECT_TRUE(server.receivedWithId(MCUAuthentify::kTypeId).empty());
  EXPECT_TRUE(server.receivedWithId(MCUVersion::kTypeId).empty());
}

TEST_F(NetworkFilterConnectTest, NoAddressSendsNothing) {
  ASSERT_EQ(filter.StartListening(), S_OK);
  LogCapture log;
  EXPECT_EQ(filter.Connect(), E_FAIL);
  EXPECT_TRUE(log.contains("Not connected, leaving..."));
  // Every request is registered before it leaves.
  EXPECT_EQ(filter.pendingRequestCount(), 0u);
}

// Peer mode between two filters: the caller's public address is a socket that never answers, its private address
// the other filter, which takes the caller's declaration, answers it and declares nothing itself.
TEST(NetworkFilterPeerTest, TwoAddressesConnectToTheOneThatAnswers) {
  FakeMediaServer server;
  server.setSilentOn(FakeMediaServer::Public, true);
  testing_support::RecordingFilterListener calleeListener;
  NetworkFilter caller(kRingSize, kRingSize);
  NetworkFilter callee(kRingSize, kRingSize);
  callee.setListener(&calleeListener);
  caller.GetPin(0)->mediaType() = testing_support::speexAudioType();
  caller.GetPin(1)->mediaType() = testing_support::videoType(FORMAT_VIDEOINFO);
  ASSERT_EQ(caller.StartListening(), S_OK);
  ASSERT_EQ(callee.StartListening(), S_OK);
  // Each filter's port, as the server sees it.
  const auto portOf = [&](NetworkFilter& filter) {
    auto ping = std::make_shared<MCUPing>();
    const size_t pings = server.receivedWithId(MCUPing::kTypeId).size();
    filter.sendRequest(ping, ZenPeerAddress(ZenInet(0x7F000001), server.port(FakeMediaServer::Private)));
    EXPECT_TRUE(server.waitForId(MCUPing::kTypeId, pings + 1));
    return server.receivedWithId(MCUPing::kTypeId).back().sender.getPort();
  };
  const uint16_t callerPort = portOf(caller);
  const uint16_t calleePort = portOf(callee);
  callee.SetAddress(0x7F000001, callerPort, true);
  caller.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
  caller.SetAddress(0x7F000001, calleePort, false);
  LogCapture log(true);

  ASSERT_EQ(caller.Connect(), S_OK);

  EXPECT_TRUE(log.contains("Received ack from private address"));
  EXPECT_TRUE(caller.isConnected());
  EXPECT_TRUE(server.waitForId(MCUDeclareStream::kTypeId));
  EXPECT_EQ(callee.WaitConnection(), S_OK);
  EXPECT_EQ(calleeListener.countOf(testing_support::FilterEvent::Kind::AudioStream), 1u);
  EXPECT_EQ(calleeListener.countOf(testing_support::FilterEvent::Kind::VideoStream), 1u);
  // The caller's media go to the callee.
  CMediaSample* sample = new CMediaSample("send", nullptr, 0);
  std::vector<uint8_t> frame = {1, 2, 3, 4, 5};
  sample->setPointer(frame.data(), 0);
  sample->SetLength(static_cast<uint32_t>(frame.size()));
  sample->SetSync(1);
  caller.ReceiveAudio(sample);
  ASSERT_TRUE(calleeListener.waitForCount(testing_support::FilterEvent::Kind::AudioBuffer, 1));
  EXPECT_EQ(calleeListener.eventsOf(testing_support::FilterEvent::Kind::AudioBuffer)[0].bytes, frame);
  callee.setListener(nullptr);
}

TEST_F(NetworkFilterConnectTest, WaitConnectionEndsWithTheOtherSidesDeclarationOrItsDeadline) {
  listen(false);
  LogCapture log;
  EXPECT_EQ(withTimePassing(*clock, [&] { return filter.WaitConnection(); }), E_FAIL);
  EXPECT_TRUE(log.contains("Timed wait returned false"));

  ASSERT_EQ(filter.Connect(), S_OK);
  const ZenPeerAddress filterAddress = server.receivedWithId(MCUAuthentify::kTypeId).back().sender;
  MCUDeclareStream declaration;
  declaration.setSeq(900);
  server.sendMessage(declaration, filterAddress);
  ASSERT_TRUE(server.waitForId(MCUDeclareStreamAck::kTypeId));
  EXPECT_EQ(filter.WaitConnection(), S_OK);
}

TEST_F(NetworkFilterConnectTest, DisconnectEmptiesTheTableAndEndsTheConnectionAnsweredOrNot) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    FakeMediaServer caseServer;
    testing_support::RecordingFilterListener caseListener;
    NetworkFilter caseFilter(kRingSize, kRingSize);
    caseFilter.UseMCU(true);
    caseFilter.AddEventHandler(&caseListener);
    caseFilter.SetAddress(0x7F000001, caseServer.port(FakeMediaServer::Public), true);
    ASSERT_EQ(caseFilter.StartListening(), S_OK);
    ASSERT_EQ(caseFilter.Connect(), S_OK);
    const ZenPeerAddress filterAddress = caseServer.receivedWithId(MCUAuthentify::kTypeId).back().sender;
    std::shared_ptr<MCUMsg> present = FakeMediaServer::flagAndNames(8, 300, true, {"A"});
    caseServer.sendMessage(*present, filterAddress);
    ASSERT_TRUE(waitUntil([&] { return caseFilter.participants().size() == 1; }));
    if (!answered) caseServer.setSilent(true);
    const size_t changes = caseListener.countOf(testing_support::FilterEvent::Kind::ParticipantsChanged);

    // Answered, it returns with the answer; unanswered, once its wait passed on the fake clock.
    if (answered) {
      EXPECT_EQ(caseFilter.Disconnect(), S_OK);
    } else {
      EXPECT_EQ(withTimePassing(*clock, [&] { return caseFilter.Disconnect(); }), S_OK);
    }

    EXPECT_TRUE(caseServer.waitForId(MCUDisconnect::kTypeId));
    EXPECT_TRUE(caseFilter.participants().empty());
    EXPECT_EQ(caseFilter.videoParticipantName(), "");
    EXPECT_FALSE(caseFilter.isConnected());
    EXPECT_EQ(caseListener.countOf(testing_support::FilterEvent::Kind::ParticipantsChanged), changes + 1);
    caseFilter.RemoveEventHandler(&caseListener);
  }
}

TEST_F(NetworkFilterConnectTest, DisconnectInPeerModeChangesNothing) {
  filter.UseMCU(false);
  listen(false);
  server.setAnswerer(MCUDeclareStream::kTypeId,
                     [](const MCUMsg&) { return std::make_shared<MCUDeclareStreamAck>(true); });
  ASSERT_EQ(filter.Connect(), S_OK);
  EXPECT_EQ(filter.Disconnect(), S_OK);
  EXPECT_TRUE(filter.isConnected());
  EXPECT_TRUE(server.receivedWithId(MCUDisconnect::kTypeId).empty());
}

// The client's quit interrupts the filter from another thread: whatever it waits for from the server ends at once,
// the request refused, although the clock stands still and no resend would ever give the request up.
TEST_F(NetworkFilterConnectTest, AnInterruptEndsAWaitOnTheServerAtOnce) {
  const auto unanswered = [](FakeMediaServer& target, uint32_t requestId) {
    target.setAnswerer(requestId, [](const MCUMsg&) { return nullptr; });
  };
  struct Case {
    const char* name;
    bool connectedFirst;
    // What the server leaves unanswered, once connected when asked.
    std::function<void(FakeMediaServer&)> silence;
    // The request the call waits for; 0 for none (a wait for the server's own declaration).
    uint32_t awaited;
    std::function<ResultCode(NetworkFilter&)> call;
    ResultCode result;
  };
  const Case cases[] = {
      {"the authentication", false, [](FakeMediaServer& target) { target.setSilent(true); },
       MCUAuthentify::kTypeId, [](NetworkFilter& target) { return target.Connect(); }, E_FAIL},
      {"the version", false, [&](FakeMediaServer& target) { unanswered(target, MCUVersion::kTypeId); },
       MCUVersion::kTypeId, [](NetworkFilter& target) { return target.Connect(); }, E_FAIL},
      {"the server's declaration", true, [](FakeMediaServer&) {}, 0,
       [](NetworkFilter& target) { return target.WaitConnection(); }, E_FAIL},
      {"the number of videos", true, [&](FakeMediaServer& target) { unanswered(target, MCUSetNumVideos::kTypeId); },
       MCUSetNumVideos::kTypeId, [](NetworkFilter& target) { return target.SetNumVideo(2); }, E_FAIL},
      // Told, the server may not answer: the call ends all the same, as it would at its deadline.
      {"the disconnection", true, [](FakeMediaServer& target) { target.setSilent(true); }, MCUDisconnect::kTypeId,
       [](NetworkFilter& target) { return target.Disconnect(); }, S_OK},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeMediaServer caseServer;
    const std::unique_ptr<NetworkFilter> made = listeningTo(caseServer);
    NetworkFilter& caseFilter = *made;
    if (test.connectedFirst) {
      ASSERT_EQ(caseFilter.Connect(), S_OK);
    }
    test.silence(caseServer);
    std::future<ResultCode> result = std::async(std::launch::async, [&] { return test.call(caseFilter); });
    if (test.awaited != 0) {
      ASSERT_TRUE(caseServer.waitForId(test.awaited));
    }

    caseFilter.Interrupt();
    const bool ended = result.wait_for(testing_support::patience(std::chrono::seconds(2))) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (ended) {
      EXPECT_EQ(result.get(), test.result);
    } else {
      // Given up on the fake clock, so that the test ends.
      withTimePassing(*clock, [&] { return result.get(); });
    }
    EXPECT_EQ(caseFilter.pendingRequestCount(), 0u);
  }
}

// Interrupted, the filter still sends each request, so that the server hears of a disconnection, but refuses it at
// once; an answer that comes after the interrupt, to a request it refused, is dropped.
TEST_F(NetworkFilterConnectTest, OnceInterruptedRequestsAreSentAndRefusedAtOnceAndLateAnswersDropped) {
  listen(false);
  ASSERT_EQ(filter.Connect(), S_OK);
  const ZenPeerAddress filterAddress = server.receivedWithId(MCUAuthentify::kTypeId).back().sender;
  server.setAnswerer(MCUSetNumVideos::kTypeId, [](const MCUMsg&) { return nullptr; });
  std::future<ResultCode> asked = std::async(std::launch::async, [&] { return filter.SetNumVideo(2); });
  ASSERT_TRUE(server.waitForId(MCUSetNumVideos::kTypeId));
  filter.Interrupt();
  ASSERT_EQ(asked.wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_EQ(asked.get(), E_FAIL);

  // The answer just after the quit: a presence sent behind it shows it was read.
  const uint32_t seq = server.receivedWithId(MCUSetNumVideos::kTypeId).back().message->getSeq();
  server.sendMessage(*FakeMediaServer::withFields(MCUSetNumVideosAck::kTypeId, seq, FakeMediaServer::u16Bytes(2)),
                     filterAddress);
  server.sendMessage(*FakeMediaServer::flagAndNames(8, 300, true, {"A"}), filterAddress);
  ASSERT_TRUE(waitUntil([&] { return filter.participants().size() == 1; }));
  uint8_t videos = 9;
  filter.GetNumVideo(&videos);
  EXPECT_EQ(videos, 0);

  EXPECT_EQ(filter.SetNumVideo(2), E_FAIL);
  EXPECT_TRUE(server.waitForId(MCUSetNumVideos::kTypeId, 2));
  EXPECT_EQ(filter.Disconnect(), S_OK);
  EXPECT_TRUE(server.waitForId(MCUDisconnect::kTypeId));
  EXPECT_FALSE(filter.isConnected());
  EXPECT_EQ(filter.WaitConnection(), E_FAIL);
  EXPECT_EQ(filter.pendingRequestCount(), 0u);
}

}  // namespace
