/*
 * Exercises the client facade and the core behind it against fake network filters. The facade is a
 * process-wide instance, so its fixture installs a filter factory first and destroys the instance
 * before taking the factory away. The core tests skip the facade: they build the core directly and
 * keep a plain pointer to its filter, whose recorded calls show what was passed down. The session
 * system outlives a single call too, so tests that create one must see it released, or a later
 * test would start with it.
 */
#include "FakeNetworkFilter.h"
#include "FakeSessionServer.h"
#include "LogCapture.h"
#include "QZSystem.h"
#include "TestSupport.h"
#include "VisioClient.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FakeSessionServer;
using testing_support::LogCapture;
using testing_support::threadsNamed;
using testing_support::waitUntil;

// Installs a factory of fake filters for the test's facades and counts the filters made.
class VisioClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures the fixture, so it must not stay installed once the test object is gone.
    VisioClient::setFilterFactory([this]() -> std::unique_ptr<INetworkFilterWrapper> {
      ++filtersMade;
      return std::make_unique<FakeNetworkFilter>();
    });
  }
  void TearDown() override {
    // The instance goes while its factory is still in place; clearing the factory then drops the
    // captured fixture pointer.
    VisioClient::destroyInstance();
    VisioClient::setFilterFactory(nullptr);
  }

  // Atomic because the factory may run on any of the racing threads in the tests below.
  std::atomic<int> filtersMade{0};
};

TEST_F(VisioClientTest, OneFacadeUntilDestroyedThenAFreshOne) {
  VisioClient* first = VisioClient::getInstance();
  EXPECT_EQ(VisioClient::getInstance(), first);
  EXPECT_FALSE(first->isLoggedIn());
  EXPECT_EQ(filtersMade, 1);
  VisioClient::destroyInstance();
  VisioClient::destroyInstance();  // none left: nothing happens

  VisioClient* second = VisioClient::getInstance();
  ASSERT_NE(second, nullptr);
  // The count proves that a new facade was built. Comparing addresses would not, since the
  // allocator may reuse the freed one.
  EXPECT_EQ(filtersMade, 2);
}

TEST_F(VisioClientTest, ThreadsRacingForTheFacadeShareOne) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread writes its own element and nothing reallocates, so
  // no lock is needed. The joins make the writes visible to the check.
  std::vector<VisioClient*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&seen, index] { seen[index] = VisioClient::getInstance(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<VisioClient*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(filtersMade, 1);

  // These threads are already joined; clearing a vector that holds a joinable thread would end the
  // process.
  threads.clear();
  // Eight calls compete for one instance. Whichever wins, the next getInstance must build filter
  // number 2.
  for (int index = 0; index < kThreads; ++index) threads.emplace_back([] { VisioClient::destroyInstance(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_NE(VisioClient::getInstance(), nullptr);
  EXPECT_EQ(filtersMade, 2);
}

// Runs without the fixture, so it has to destroy the facade and reset the factory itself.
TEST(VisioClientFactory, NoFacadeWithoutAFilter) {
  VisioClient::setFilterFactory([] { return std::unique_ptr<INetworkFilterWrapper>(); });
  // The failed creation must leave nothing behind: with a working factory the next call in the
  // same process succeeds.
  EXPECT_THROW(VisioClient::getInstance(), std::invalid_argument);
  VisioClient::setFilterFactory([] { return std::make_unique<FakeNetworkFilter>(); });
  EXPECT_NE(VisioClient::getInstance(), nullptr);
  VisioClient::destroyInstance();
  VisioClient::setFilterFactory(nullptr);
}

TEST_F(VisioClientTest, WithoutSessionSystemNoCallRightAndNoVideos) {
  VisioClient* client = VisioClient::getInstance();
  EXPECT_FALSE(client->canCall());
  EXPECT_EQ(client->getMaxVideos(), 0);
  EXPECT_EQ(client->getParticipantCount(), 0);
  EXPECT_EQ(client->getVideoFrameSize(), 0u);
  EXPECT_EQ(client->getWhiteboardId(), 0u);
  EXPECT_FALSE(client->getMessage());
}

TEST_F(VisioClientTest, InitTwiceKeepsOneSessionSystemAndOneLibraryStart) {
  LogCapture log;
  VisioClient* client = VisioClient::getInstance();
  client->init();
  // The 99 differs from the core's period on purpose: reading back kKeepAlivePeriod shows that
  // init had already made the system and that this call only fetched it. Holding the pointer to
  // the end also keeps the old address from being reused, so the later inequality means a new
  // object.
  const std::shared_ptr<QZSystem> system = QZSystem::GetInstance(99);
  EXPECT_EQ(system->GetKeepAlivePeriod(), VisioClientPrivate::kKeepAlivePeriod);
  client->init();
  EXPECT_EQ(QZSystem::GetInstance(99), system);
  VisioClient::destroyInstance();
  // The destroyed core released the process-wide session system: the next one is new.
  EXPECT_NE(QZSystem::GetInstance(7), system);
  // The call with 7 created a system that no client owns, so the test releases it.
  QZSystem::ReleaseInstance();
  EXPECT_EQ(log.countStartingWith("ZenLibInit::uninitialise without initialise"), 0u);
}

TEST_F(VisioClientTest, DestroyingWhileTheSessionThreadRunsWarnsAndStopsIt) {
  FakeSessionServer server;
  ZenSSLContext* context = server.makeClientContext();
  LogCapture log;
  VisioClient* client = VisioClient::getInstance();
  client->init();
  // This extra reference keeps the system alive past destroyInstance, so that it can still be
  // asked whether it runs.
  std::shared_ptr<QZSystem> system = QZSystem::GetInstance(VisioClientPrivate::kKeepAlivePeriod);
  system->Initialize(ZenInet(std::string("127.0.0.1")), server.port(), 2, context);
  ASSERT_TRUE(system->start());
  // Without this wait the facade could be destroyed before the thread shows up, and the warning
  // case would not be tested reliably.
  ASSERT_TRUE(waitUntil([] { return threadsNamed("QZSystem Thread") == 1; }));

  VisioClient::destroyInstance();
  EXPECT_TRUE(log.contains("You should call close() before destroying VisioClient"));
  EXPECT_FALSE(system->isRunning());
  EXPECT_TRUE(testing_support::waitForThreadsNamed("QZSystem Thread", 0));
  system.reset();
  context->release();
}

TEST_F(VisioClientTest, SettingsReachTheCore) {
  VisioClient* client = VisioClient::getInstance();
  EXPECT_TRUE(client->setVideoInputFormat(2));
  EXPECT_TRUE(client->setVideoOutputFormat(12));
  EXPECT_TRUE(client->setAudioInputFormat(1));
  EXPECT_TRUE(client->setAudioOutputFormat(1));
  client->setAudioInputRate(16000);
  client->setAudioOutputRate(48000);
  client->setWhiteboardEnabled(true);
  EXPECT_TRUE(client->setAudioMuted(true));
  EXPECT_TRUE(client->setVideo(1, "bob"));
  EXPECT_TRUE(client->unsetVideo(1));
}

// The core on its own, with a fake filter it owns.
class VisioClientCoreTest : public ::testing::Test {
 protected:
  VisioClientCoreTest() {
    auto made = std::make_unique<FakeNetworkFilter>();
    // Taken before the move, which leaves the unique_ptr empty. The pointer does not own the
    // filter and is valid only as long as the core.
    filter = made.get();
    core = std::make_unique<VisioClientPrivate>(std::move(made));
  }

  FakeNetworkFilter* filter = nullptr;
  std::unique_ptr<VisioClientPrivate> core;
};

TEST_F(VisioClientCoreTest, DefaultsAndSettings) {
  EXPECT_EQ(core->getDirectory(), ".");
  core->setDirectory("/data/app");
  EXPECT_EQ(core->getDirectory(), "/data/app");
  // An empty path selects the default again instead of being stored as it is.
  core->setDirectory("");
  EXPECT_EQ(core->getDirectory(), ".");

  EXPECT_EQ(core->getLocalMediaPort(), 14516);
  EXPECT_EQ(core->getStunPort(), 12346);
  EXPECT_EQ(core->getWhiteboardPort(), 14518);
  EXPECT_FALSE(core->isWhiteboardEnabled());
  EXPECT_FALSE(core->isAudioMuted());
  EXPECT_FALSE(core->isServerLost());
  EXPECT_FALSE(core->isJoinedSession());
  EXPECT_FALSE(core->isJoinedMedia());

  core->setServer("127.0.0.1", 4443);
  EXPECT_EQ(core->getServerPort(), 4443);
  EXPECT_EQ(core->getServerAddress().getHost(), "127.0.0.1");
  core->setJoinedSession(true);
  EXPECT_TRUE(core->isJoinedSession());
}

TEST_F(VisioClientCoreTest, MessagesComeOutFirstInFirstOut) {
  EXPECT_FALSE(core->getMessage());
  core->printError(VISIO_ERROR_THREAD_NOT_STARTED);
  core->pushMessage(std::make_shared<VisioMessage>(kCallEnded));
  // Taking a message removes it from the queue. The cast gives null for another message type,
  // which the assertion stops before the fields are read.
  const auto error = std::dynamic_pointer_cast<ErrorMessage>(core->getMessage());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, VISIO_ERROR_THREAD_NOT_STARTED);
  EXPECT_EQ(error->text, "Thread not started");
  EXPECT_EQ(core->getMessage()->type, kCallEnded);
  EXPECT_FALSE(core->getMessage());

  core->pushMessage(std::make_shared<VisioMessage>(kServerLost));
  core->pushMessage(std::make_shared<VisioMessage>(kCallEnded));
  core->drainMessages();
  EXPECT_FALSE(core->getMessage());
}

TEST_F(VisioClientCoreTest, ParticipantCountSumsThePresentOnes) {
  struct Case {
    // Applied in order, and the last mark for a user decides: 7 present then absent counts 0,
    // while 7 absent then present, plus 8, counts 2.
    std::vector<std::pair<uint32_t, bool>> marks;
    uint8_t count;
  };
  const Case cases[] = {
      {{}, 0},
      {{{7, true}, {9, false}, {12, true}}, 2},
      {{{7, true}, {7, false}}, 0},
      {{{7, false}, {7, true}, {8, true}}, 2},
  };
  for (const Case& test : cases) {
    // A new core for each case, so that presence marks do not add up across the table.
    VisioClientPrivate fresh(std::make_unique<FakeNetworkFilter>());
    for (const auto& [userId, present] : test.marks) fresh.setPresence(userId, present);
    EXPECT_EQ(fresh.getParticipantCount(), test.count);
  }
}

TEST_F(VisioClientCoreTest, VideoAssignmentOnlyForThePositionsThatExist) {
  struct Case {
    int32_t position;
    bool accepted;
  };
  // Both edges of the valid range 0 to 3, and the first value beyond each.
  const Case cases[] = {{0, true}, {3, true}, {4, false}, {-1, false}};
  for (const Case& test : cases) {
    LogCapture log;
    EXPECT_EQ(core->setVideo(test.position, "bob"), test.accepted) << test.position;
    EXPECT_EQ(core->unsetVideo(test.position), test.accepted) << test.position;
    // The capture is new for each case, so a refused position logs exactly twice: once for the set
    // and once for the unset.
    EXPECT_EQ(log.count("No video position " + std::to_string(test.position)), test.accepted ? 0u : 2u);
  }
  std::vector<std::string> assignments;
  for (const FakeFilterCall& call : filter->calls()) {
    if (call.name == "SetVideo" || call.name == "UnsetVideo") assignments.push_back(call.name + " " + call.arguments);
  }
  // The refused positions 4 and -1 are missing here: they are stopped before the filter.
  EXPECT_EQ(assignments,
            (std::vector<std::string>{"SetVideo 0 bob", "UnsetVideo 0", "SetVideo 3 bob", "UnsetVideo 3"}));
}

TEST_F(VisioClientCoreTest, MuteReachesTheFilterOnlyWhenConnected) {
  const auto muteCalls = [this] {
    std::vector<std::string> mutes;
    for (const FakeFilterCall& call : filter->calls()) {
      if (call.name == "Mute") mutes.push_back(call.arguments);
    }
    return mutes;
  };
  // Accepted and remembered although the filter is not connected; only the forwarding is left out.
  EXPECT_TRUE(core->setAudioMuted(true));
  EXPECT_TRUE(core->isAudioMuted());
  EXPECT_TRUE(muteCalls().empty());

  ASSERT_TRUE(filter->Connect());
  EXPECT_TRUE(core->setAudioMuted(false));
  EXPECT_FALSE(core->isAudioMuted());
  EXPECT_TRUE(core->setAudioMuted(true));
  // The mute set before the connection is not in the list, so connecting did not replay it.
  EXPECT_EQ(muteCalls(), (std::vector<std::string>{"false", "true"}));
}

TEST_F(VisioClientCoreTest, SessionPropertiesGiveTheCaptureSizes) {
  VisioVideoProperties video;
  video.width = 0x10280;  // only the low 16 bits are a width
  video.height = 480;
  // Only the low 8 bits count as the frame rate: 0x10F is 271, and 0x0F, or 15, remains. Likewise
  // the width 0x10280 becomes 0x280, or 640.
  video.frameRate = 0x10F;
  core->setSessionProperties(video, VisioAudioProperties(), 18, 2);
  EXPECT_EQ(core->getVideoWidth(), 0x280);
  EXPECT_EQ(core->getVideoHeight(), 480);
  EXPECT_EQ(core->getVideoFps(), 0x0F);
}

}  // namespace
