// The actions thread through the real conference client, against the session-server double of a consultation.
#include "ActionRecorder.h"
#include "ConsultationDoubles.h"
#include "DataDirectory.h"
#include "FakeClock.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "NetworkFilterWrapperAdapter.h"
#include "TestSupport.h"
#include "VisioActionsThread.h"
#include "VisioClient.h"
#include "VisioClientAdapter.h"
#include "VisioContacts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <vector>

namespace {

using consultation::ConsultationDoubles;

TEST(VisioClientAdapterTest, InitConnectAndLoginFillAndSaveTheContactCache) {
  testing_support::TemporaryDirectory applicationData;
  platform::setApplicationSupportDirectory(applicationData.str());
  std::filesystem::create_directories(getMobileFolder());
  setIPv6OnlyNetwork(false);
  setVisioClient(nullptr);
  ConsultationDoubles doubles({.whiteboardHost = WB_TEST_HOST});
  VisioContacts::createInstance();

  ActionRecorder answers;
  ActionRecorder notifications;
  // What the screen bridge does with Init's answer, before the next request runs.
  answers.setHook([&](const ActionPtr& answer) {
    if (!answer->is(ActionType::Init)) return;
    visioClient().setDirectory(doubles.dataFolder().string());
    visioClient().setStunPort(0);
    visioClient().setLocalMediaPort(0);
  });
  VisioActionsThread* actions = VisioActionsThread::createInstance();
  actions->connectSlots(answers.slot(), notifications.slot());

  actions->postInit();
  actions->postConnect("127.0.0.1", doubles.sessionServer().port());
  actions->postLogin(ConsultationDoubles::kLogin, ConsultationDoubles::kPassword);
  for (ActionType expected : {ActionType::Init, ActionType::Connect, ActionType::Login}) {
    const ActionPtr answer = answers.next(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is(expected));
    EXPECT_TRUE(answer->get<bool>("result")) << answer->code();
  }

  VisioContacts::destroyInstance();
  VisioContacts* saved = VisioContacts::createInstance();
  ASSERT_TRUE(saved->load(getMobileFolder()));
  ASSERT_EQ(saved->getGroupCount(), 1);
  EXPECT_EQ(saved->getGroup(0)->name, "Contacts");
  ASSERT_EQ(saved->getContactCount(0), 1);
  EXPECT_EQ(saved->getContact(0, 0)->login, ConsultationDoubles::kPeer);
  EXPECT_EQ(saved->getContact(0, 0)->name, "Paula Peer");

  actions->postDisconnect(true);
  actions->postQuit();
  for (ActionType expected : {ActionType::Disconnect, ActionType::Quit}) {
    const ActionPtr answer = answers.next(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is(expected));
    EXPECT_TRUE(answer->get<bool>("result")) << answer->code();
  }
  VisioActionsThread::destroyInstance();
  VisioContacts::destroyInstance();
  platform::setApplicationSupportDirectory("");
}

// The termination while a login waits for a session server that does not answer: the session is cut off, the
// login fails at once and the quit runs. The clock stands still, so the reply's time-out can never end the wait.
TEST(VisioClientAdapterTest, TheQuitCutsOffALoginWaitingForTheSessionServer) {
  testing_support::TemporaryDirectory applicationData;
  platform::setApplicationSupportDirectory(applicationData.str());
  std::filesystem::create_directories(getMobileFolder());
  setIPv6OnlyNetwork(false);
  VisioClientAdapter client;
  setVisioClient(&client);
  ConsultationDoubles doubles({.whiteboardHost = WB_TEST_HOST});
  ActionRecorder answers;
  ActionRecorder notifications;
  answers.setHook([&](const ActionPtr& answer) {
    if (!answer->is(ActionType::Init)) return;
    client.setDirectory(doubles.dataFolder().string());
    client.setStunPort(0);
    client.setLocalMediaPort(0);
  });
  VisioActionsThread* actions = VisioActionsThread::createInstance();
  actions->connectSlots(answers.slot(), notifications.slot());
  const auto answered = [&](ActionType expected) { return answers.answered(expected); };
  actions->postInit();
  actions->postConnect("127.0.0.1", doubles.sessionServer().port());
  ASSERT_TRUE(answered(ActionType::Init));
  ASSERT_TRUE(answered(ActionType::Connect));

  {
    testing_support::ScopedFakeClock clock(platform::ClockSource::system().now());
    doubles.sessionServer().setSilent(true);
    const size_t callsBefore = doubles.sessionServer().calls().size();
    actions->postLogin(ConsultationDoubles::kLogin, ConsultationDoubles::kPassword);
    ASSERT_TRUE(doubles.sessionServer().waitForCall(std::nullopt, callsBefore + 1));

    // What the application does at its termination.
    client.interruptSession();
    actions->postDisconnect(true);
    actions->postQuit();
    EXPECT_FALSE(answered(ActionType::Login));
    EXPECT_FALSE(answered(ActionType::Disconnect));
    EXPECT_TRUE(answered(ActionType::Quit));
    // Refused, not made again.
    EXPECT_FALSE(client.connect());
    VisioActionsThread::destroyInstance();
  }
  // The cut is no lost server: nothing tells the screens of one, nor of an error.
  for (const int32_t code : notifications.codes()) {
    EXPECT_NE(code, static_cast<int32_t>(ActionType::Disconnected));
    EXPECT_NE(code, static_cast<int32_t>(ActionType::Error));
  }
  setVisioClient(nullptr);
  platform::setApplicationSupportDirectory("");
}

// The actions thread over a client of its own, counting the facades made (each makes its media filter once).
class VisioClientAdapterQuitTest : public ::testing::Test {
 protected:
  VisioClientAdapterQuitTest() {
    VisioClient::setFilterFactory([this] {
      ++facadesMade;
      return std::make_unique<NetworkFilterWrapperAdapter>();
    });
    setVisioClient(&client);
    actions = VisioActionsThread::createInstance();
    actions->connectSlots(answers.slot(), notifications.slot());
  }
  ~VisioClientAdapterQuitTest() override {
    VisioActionsThread::destroyInstance();
    setVisioClient(nullptr);
    VisioClient::setFilterFactory(nullptr);
    VisioClient::destroyInstance();
  }

  bool answered(ActionType expected) { return answers.answered(expected); }

  std::atomic<int> facadesMade{0};
  VisioClientAdapter client;
  ActionRecorder answers;
  ActionRecorder notifications;
  VisioActionsThread* actions = nullptr;
};

// As the application quits: its own threads (the video reader, the capture, the audio callbacks) go on calling
// while the actions thread quits, and after it; none makes the facade again, and each call fails safely.
TEST_F(VisioClientAdapterQuitTest, TheApplicationsThreadsNeverMakeTheFacadeAgainDuringOrAfterQuit) {
  actions->postInit();
  ASSERT_TRUE(answered(ActionType::Init));
  ASSERT_EQ(facadesMade, 1);

  std::atomic<bool> quitAnswered{false};
  std::atomic<bool> done{false};
  const std::vector<std::function<void()>> applicationThreads = {
      [&] {  // the video reader
        const LockableBufferData frame = client.lockOutputVideo(0);
        if (frame.data) client.unlockOutputVideo(0, frame);
      },
      [&] {  // the capture
        client.getVideoWidth();
        const LockableBufferData frame = client.lockInputVideo(640 * 480 * 3 / 2);
        if (frame.data) client.unlockInputVideo(frame);
      },
      [&] {  // the audio callbacks
        const LockableBufferData captured = client.lockInputAudio(320);
        if (captured.data) client.unlockInputAudio(captured);
        const LockableBufferData played = client.lockOutputAudio(320);
        if (played.data) client.unlockOutputAudio(played);
      },
  };
  std::atomic<int> callsAfterQuit{0};
  std::vector<std::future<void>> running;
  for (const auto& call : applicationThreads) {
    running.push_back(std::async(std::launch::async, [&, call] {
      while (!done) {
        const bool after = quitAnswered;
        call();
        if (after) ++callsAfterQuit;
      }
    }));
  }

  actions->postDisconnect(true);
  actions->postQuit();
  EXPECT_FALSE(answered(ActionType::Disconnect));  // never logged in
  EXPECT_TRUE(answered(ActionType::Quit));
  quitAnswered = true;
  EXPECT_TRUE(testing_support::waitUntil([&] { return callsAfterQuit >= 300; }));
  done = true;
  for (auto& thread : running) thread.get();

  EXPECT_EQ(facadesMade, 1);
  // Gone: every operation answers as a failure or an empty value.
  EXPECT_FALSE(client.lockOutputVideo(0).data);
  EXPECT_FALSE(client.getMessage());
  EXPECT_FALSE(client.connect());
  EXPECT_EQ(client.getParticipantCount(), 0);
  EXPECT_EQ(facadesMade, 1);
}

// A stop with no client (the application ended before its main screen posted Init), and a second quit.
TEST_F(VisioClientAdapterQuitTest, AQuitWithNoFacadeAndASecondQuitMakeNone) {
  client.interruptSession();
  EXPECT_FALSE(client.connect());
  EXPECT_FALSE(client.login("user", "secret"));
  actions->postQuit();
  EXPECT_TRUE(answered(ActionType::Quit));
  actions->postInit();
  actions->postQuit();
  EXPECT_TRUE(answered(ActionType::Init));
  EXPECT_TRUE(answered(ActionType::Quit));
  client.interruptSession();
  EXPECT_EQ(facadesMade, 0);
}

}  // namespace
