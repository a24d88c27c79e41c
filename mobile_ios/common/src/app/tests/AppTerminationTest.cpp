// The application's termination (the delegate's, then the wait main gives the quit) over the real conference client,
// while a peer holds what the client is doing on the actions thread: the quit must not queue behind it.
#include "Action.h"
#include "ActionRecorder.h"
#include "AppDelegate.h"
#include "Application.h"
#include "ConsultationDoubles.h"
#include "DataDirectory.h"
#include "HeldNameLookup.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "StallingTlsHost.h"
#include "TestSupport.h"
#include "UnacceptingListener.h"
#include "ViewController.h"
#include "VisioActionsThread.h"
#include "VisioClientAdapter.h"
#include "ZenSocket.h"
#include "ZenInt4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using consultation::ConsultationDoubles;
using testing_support::StallingTlsHost;
using testing_support::waitUntil;
using namespace std::chrono_literals;

// The Connect's bound on the lookup of the session server's name.
constexpr std::chrono::milliseconds kNameLookupBound{10000};

// The threads of the client and of the actions thread's, which the quit ends.
const char* const kClientThreads[] = {"QZSystem Thread", "NetworkFilter Thread", "VisioMessagesThread",
                                      "VisioActionsThread"};

class AppTerminationTest : public ::testing::Test {
 protected:
  AppTerminationTest() {
    platform::setApplicationSupportDirectory(applicationData.str());
    std::filesystem::create_directories(getMobileFolder());
    setIPv6OnlyNetwork(false);
    setVisioClient(&client);
    // What the screen bridge does with the answers, on the actions thread, before the next request runs.
    answers.setHook([this](const ActionPtr& answer) {
      if (answer->is(ActionType::Init)) {
        client.setDirectory(doubles.dataFolder().string());
        client.setStunPort(0);
        client.setLocalMediaPort(0);
      } else if (answer->is(ActionType::Join) && answer->get<bool>("result")) {
        mediaJoined = client.joinMCU();
      }
    });
    actions = VisioActionsThread::createInstance();
    actions->connectSlots(answers.slot(), notifications.slot());
  }

  ~AppTerminationTest() override {
    VisioActionsThread::destroyInstance();
    setVisioClient(nullptr);
    platform::setApplicationSupportDirectory("");
  }

  bool answered(ActionType expected, std::chrono::milliseconds timeout = testing_support::patience()) {
    return answers.answered(expected, timeout);
  }

  // Initialises the client, connects it to the session server and logs in.
  void logIn() {
    actions->postInit();
    actions->postConnect("127.0.0.1", doubles.sessionServer().port());
    actions->postLogin(ConsultationDoubles::kLogin, ConsultationDoubles::kPassword);
    ASSERT_TRUE(answered(ActionType::Init));
    ASSERT_TRUE(answered(ActionType::Connect));
    ASSERT_TRUE(answered(ActionType::Login));
  }

  // The termination as the program meets it: the delegate's, then main's wait for the quit, which must end within
  // 2 s (scaled for slow builds). Its time in milliseconds.
  long long terminate() {
    const auto start = std::chrono::steady_clock::now();
    delegate.willTerminate(ui::Application::shared());
    EXPECT_TRUE(AppDelegate::waitForQuit(testing_support::patience(2s)));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }

  void quitDuringAConnectToAFullAcceptQueue(bool filledBefore) {
    testing_support::UnacceptingListener server(1);
    if (filledBefore) server.fill();
    actions->postInit();
    ASSERT_TRUE(answered(ActionType::Init));
    actions->postConnect("127.0.0.1", server.port());
    std::this_thread::sleep_for(100ms);

    const long long took = terminate();
    std::printf("%s: the quit took %lld ms\n", filledBefore ? "full before the client" : "the probes fill the queue",
                took);
    EXPECT_FALSE(answered(ActionType::Connect));
    EXPECT_FALSE(answered(ActionType::Disconnect));
    EXPECT_TRUE(answered(ActionType::Quit));
    expectNoClientThreadLeft();
  }

  void expectNoClientThreadLeft() {
    for (const char* name : kClientThreads) EXPECT_TRUE(testing_support::waitForThreadsNamed(name, 0)) << name;
  }

  testing_support::TemporaryDirectory applicationData;
  ConsultationDoubles doubles{{.road = consultation::ConsultationRoad::IncomingCall, .whiteboardHost = WB_TEST_HOST}};
  VisioClientAdapter client;
  ActionRecorder answers;
  ActionRecorder notifications;
  std::atomic<bool> mediaJoined{false};
  VisioActionsThread* actions = nullptr;
  AppDelegate delegate{[] { return std::make_shared<ui::ViewController>(); }};
};

TEST_F(AppTerminationTest, TheQuitDoesNotWaitForAConnectWhoseHandshakeTrickles) {
  StallingTlsHost host(StallingTlsHost::Stall::kTrickle, 100ms);
  actions->postInit();
  ASSERT_TRUE(answered(ActionType::Init));
  actions->postConnect("127.0.0.1", host.port());
  ASSERT_TRUE(waitUntil([&] { return host.helloCount() == 1; }));

  const long long took = terminate();
  std::printf("trickling handshake: the quit took %lld ms\n", took);
  EXPECT_FALSE(answered(ActionType::Connect));
  EXPECT_FALSE(answered(ActionType::Disconnect));
  EXPECT_TRUE(answered(ActionType::Quit));
  expectNoClientThreadLeft();
}

// A session server whose accept queue is full drops the connection request unanswered, and the system would retry it
// for minutes: whether the client's own probes filled the queue (a backlog of 1) or it was full before, a quit 100 ms
// into the Connect does not wait for it.
TEST_F(AppTerminationTest, TheQuitDoesNotWaitForAConnectToAnAcceptQueueItsProbesFill) {
  quitDuringAConnectToAFullAcceptQueue(false);
}

TEST_F(AppTerminationTest, TheQuitDoesNotWaitForAConnectToAnAcceptQueueFullBeforeIt) {
  quitDuringAConnectToAFullAcceptQueue(true);
}

// The Connect resolves the server's name: a resolver that does not answer (a captive network's) fails the Connect at
// the lookup's bound, 10 s, with a clear error; a quit 100 ms into the lookup does not wait for it, and the lookup's
// thread, left behind, ends once the resolver answers.
TEST_F(AppTerminationTest, AConnectWhoseNameGetsNoAnswerFailsAtItsBoundAndTheQuitDoesNotWaitForIt) {
  testing_support::LogCapture log;
  testing_support::HeldNameLookup resolver;
  actions->postInit();
  ASSERT_TRUE(answered(ActionType::Init));
  const auto start = std::chrono::steady_clock::now();
  actions->postConnect("localhost", doubles.sessionServer().port());
  // The answer comes at the lookup's bound, which the wait must outlast whatever the build's patience.
  EXPECT_FALSE(answered(ActionType::Connect, kNameLookupBound + testing_support::patience()));
  const long long failedAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("unanswered name lookup: the Connect failed after %lld ms\n", failedAfter);
  EXPECT_GE(failedAfter, kNameLookupBound.count());
  EXPECT_EQ(log.countStartingWith("Unable to find the session server localhost: No answer to the name lookup of "
                                  "localhost within 10000 ms"),
            1u);

  actions->postConnect("localhost", doubles.sessionServer().port());
  ASSERT_TRUE(resolver.waitForHeld(2, testing_support::patience()));
  std::this_thread::sleep_for(100ms);
  const long long took = terminate();
  std::printf("unanswered name lookup: the quit took %lld ms\n", took);
  EXPECT_FALSE(answered(ActionType::Connect));
  EXPECT_FALSE(answered(ActionType::Disconnect));
  EXPECT_TRUE(answered(ActionType::Quit));
  expectNoClientThreadLeft();
  resolver.release();
  EXPECT_TRUE(testing_support::waitForThreadsNamed("name lookup", 0));
  // The Connect that failed checked the network on no address at all.
  ZenSocket::resetNetworkCompatibility();
}

// The session thread is inside a frame that trickles in, and a call waits behind it.
TEST_F(AppTerminationTest, TheQuitDoesNotWaitForAFrameThatTricklesNorTheCallBehindIt) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  const auto contactsUpdated = [&] {
    const std::vector<int32_t> codes = notifications.codes();
    return std::count(codes.begin(), codes.end(), static_cast<int32_t>(ActionType::ContactsUpdated));
  };
  const auto updatesBefore = contactsUpdated();
  testing_support::FakeSessionServer& server = doubles.sessionServer();
  // A reply to a call of the number of videos (12), which none made.
  const std::string frame = testing_support::FakeSessionServer::replyFrame(0, 12, *testing_support::makeList(ZenInt4(1)));
  // One write: having dispatched the peer's new status, the session thread goes on into the frame begun behind it.
  ASSERT_TRUE(server.pushRaw(testing_support::FakeSessionServer::notificationFrame(
                                 13, *testing_support::makeList(ZenInt4(ConsultationDoubles::kPeerId), ZenInt4(6))) +
                             frame.substr(0, 6)));
  std::vector<std::string> pieces;
  for (size_t offset = 6; offset < frame.size(); ++offset) pieces.push_back(frame.substr(offset, 1));
  // Ends once a write meets the link the client closed.
  std::thread trickle([&] { server.pushInPieces(pieces, 500ms); });
  ASSERT_TRUE(waitUntil([&] { return contactsUpdated() > updatesBefore; }));
  actions->postCall({ConsultationDoubles::kPeer});

  const long long took = terminate();
  trickle.join();
  std::printf("trickling frame: the quit took %lld ms\n", took);
  EXPECT_FALSE(answered(ActionType::CallUsers));
  // Logged in, it logs out.
  EXPECT_TRUE(answered(ActionType::Disconnect));
  EXPECT_TRUE(answered(ActionType::Quit));
  expectNoClientThreadLeft();
}

// Called and joining, the client waits on a media server that answers nothing.
TEST_F(AppTerminationTest, TheQuitDoesNotWaitForAJoinTheMediaServerLeavesUnanswered) {
  doubles.mediaServer().setSilent(true);
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_TRUE(doubles.announceIncomingCall());
  ASSERT_TRUE(waitUntil([&] {
    for (const int32_t code : notifications.codes()) {
      if (code == static_cast<int32_t>(ActionType::Called)) return true;
    }
    return false;
  }));
  actions->postJoin();
  // The media join runs in Join's answer, and authenticates first.
  ASSERT_TRUE(doubles.mediaServer().waitForId(MCUAuthentify::kTypeId));

  const long long took = terminate();
  std::printf("unanswered join: the quit took %lld ms\n", took);
  EXPECT_TRUE(answered(ActionType::Join));
  EXPECT_FALSE(mediaJoined);
  // Logged in, it logs out.
  EXPECT_TRUE(answered(ActionType::Disconnect));
  EXPECT_TRUE(answered(ActionType::Quit));
  expectNoClientThreadLeft();
}

}  // namespace
