/*
 * Checks how the client core joins a session and then its media, with test doubles in place of the
 * session server and the network filter. Each test logs in through the fixture, calls joinQZLib,
 * joinMCU or both, and judges the outcome by the server's received calls, the filter's recorded
 * calls and the errors queued in the core. joinMCU needs the active session that a successful
 * joinQZLib leaves behind, so the media tests either call the two in that order or leave out the
 * first to provoke the error.
 */
#include "FakeNetworkFilter.h"
#include "FakeSessionServer.h"
#include "LogCapture.h"
#include "QZSTUNManager.h"
#include "QZSession.h"
#include "QZSessionManager.h"
#include "QZSystem.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeCall;
using testing_support::FakeListedSession;
using testing_support::FakeReply;
using testing_support::FakeSessions;
using testing_support::FakeSessionServer;
using testing_support::LogCapture;

constexpr uint32_t kSessionId = 41;

// Empties the core's message queue: messages of other types are popped and dropped, so a second
// call reports only what was queued since the first.
std::vector<uint32_t> errorCodes(VisioClientPrivate& core) {
  std::vector<uint32_t> codes;
  while (const auto message = core.popMessage()) {
    if (const auto error = std::dynamic_pointer_cast<ErrorMessage>(message)) codes.push_back(error->code);
  }
  return codes;
}

// A core logged in to the session-server double (in the relay-only mode, with the network type the client takes)
// over a fake filter, its session's media set as the session-server glue reads them.
class SessionJoinTest : public ::testing::Test {
 protected:
  SessionJoinTest() {
    auto made = std::make_unique<FakeNetworkFilter>();
    // The raw pointer is taken before the move because the core owns the filter from then on; it
    // is good only while the core lives.
    filter = made.get();
    core = std::make_unique<VisioClientPrivate>(std::move(made));
    core->init();
    system = core->getSessionSystem();
    setSession(15);
    core->setVideoInputFormat(visio_format::kYV12);
    core->setAudioInputFormat(visio_format::kPcm);
  }

  ~SessionJoinTest() override {
    // Media are left and the system stopped while the core still exists. The server is the first
    // member declared, so it is destroyed last and outlives its client.
    core->leaveMCU();
    if (system) system->Stop();
    system.reset();
    core.reset();
  }

  // Only the frame rate varies between tests; a later call replaces the 15 set by the constructor.
  void setSession(uint32_t frameRate) {
    VisioVideoProperties video;
    video.width = 320;
    video.height = 240;
    video.frameRate = frameRate;
    video.codecName = "XviD";
    VisioAudioProperties audio;
    audio.samplingRate = 16000;
    audio.bitsPerSample = 16;
    audio.codecName = "Speex";
    core->setSessionProperties(video, audio, visio_format::kXviD, visio_format::kSpeex);
  }

  void logIn(const std::vector<testing_support::FakeService>& services) {
    FakeSessions plan = server.sessions();
    // The plan is stored in the server before the client starts, so that LoadSessions finds
    // session 41 listed.
    plan.listed = {FakeListedSession{static_cast<int32_t>(kSessionId), "bob", false, true}};
    plan.services = services;
    server.setSessions(plan);
    ZenSSLContext* context = server.makeClientContext();
    system->Initialize(ZenInet(std::string("127.0.0.1")), server.port(), QZSTUNManager::kRelayOnlyMode, context);
    context->release();
    // A failed ASSERT here returns from logIn alone; the test that called it still runs on.
    ASSERT_TRUE(system->start());
    system->Connect("alice", "secret");
    system->SetNetworkType(4);
    QZSessionManager& sessions = system->GetSessionManager();
    sessions.LoadSessions();
    // The session is looked up by id, so the list has to be loaded first. This only selects the
    // session; joining is left to joinQZLib.
    sessions.SetSessionToJoin(sessions.GetSession(kSessionId));
  }

  size_t callCount(uint8_t code) const {
    // One copy of the list is kept, so begin and end belong to the same vector.
    const std::vector<FakeCall> calls = server.calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [code](const FakeCall& call) { return call.code == code; }));
  }

  std::vector<std::string> filterArguments(const std::string& name) const {
    std::vector<std::string> found;
    for (const FakeFilterCall& call : filter->calls()) {
      if (call.name == name) found.push_back(call.arguments);
    }
    return found;
  }

  FakeSessionServer server;
  FakeNetworkFilter* filter = nullptr;
  std::unique_ptr<VisioClientPrivate> core;
  std::shared_ptr<QZSystem> system;
};

// The second joinQZLib still reports success, but the server's count of join calls stays at 1: an
// existing join is reused, not repeated.
TEST_F(SessionJoinTest, JoinsTheSessionOnceAndTakesItsIdForTheWhiteboard) {
  logIn({});
  ASSERT_TRUE(core->joinQZLib());
  EXPECT_TRUE(core->isJoinedSession());
  EXPECT_EQ(core->getWhiteboardId(), kSessionId);
  EXPECT_EQ(callCount(QZSession::kJoinCall), 1u);
  EXPECT_TRUE(core->joinQZLib());
  EXPECT_EQ(callCount(QZSession::kJoinCall), 1u);
  EXPECT_TRUE(errorCodes(*core).empty());
}

// The zero rate is set after the login, so the login itself succeeds and the failure belongs to
// the join. The count of 0 join calls shows that the properties are checked first.
TEST_F(SessionJoinTest, ARateOfZeroFailsBeforeTheServerIsAsked) {
  logIn({});
  setSession(0);
  EXPECT_FALSE(core->joinQZLib());
  EXPECT_EQ(errorCodes(*core), std::vector<uint32_t>{VISIO_ERROR_SESSION_PROPERTIES_UNDEFINED});
  EXPECT_EQ(callCount(QZSession::kJoinCall), 0u);
  EXPECT_FALSE(core->isJoinedSession());
}

// The refusal is only logged. The error the caller sees comes from the later check for an active
// session, so the server's code 9 does not appear among the queued errors.
TEST_F(SessionJoinTest, ARefusedJoinGoesOnAndFindsNoActiveSession) {
  logIn({});
  server.setHandler(QZSession::kJoinCall, [](const FakeCall&) { return FakeReply::refused(9); });
  LogCapture log;
  EXPECT_FALSE(core->joinQZLib());
  EXPECT_EQ(log.count("Unable to join session but continue..."), 1u);
  EXPECT_EQ(errorCodes(*core), std::vector<uint32_t>{VISIO_ERROR_SESSION_UNDEFINED});
  EXPECT_FALSE(core->isJoinedSession());
}

// The login has selected a session but nothing has joined it. The filter's list is compared with
// empty, not with a mark, so set-up and login must not call the filter either.
TEST_F(SessionJoinTest, MediaWithoutAnActiveSessionAreErrorFifteen) {
  logIn({});
  EXPECT_FALSE(core->joinMCU());
  EXPECT_EQ(errorCodes(*core), std::vector<uint32_t>{VISIO_ERROR_SESSION_UNDEFINED});
  EXPECT_TRUE(filter->calls().empty());
}

TEST_F(SessionJoinTest, ARelayWithoutItsMediaServerLeavesTheFilterUntouched) {
  logIn({{"Zuvivaz Udiva", "203.0.113.10", "", "10.1.0.10", "", 14518, 14518, 2, "alice"}});
  ASSERT_TRUE(core->joinQZLib());
  // Calls the filter received up to and including joinQZLib are left out of the comparison; only
  // joinMCU must add none.
  const size_t mark = filter->calls().size();
  LogCapture log;
  EXPECT_FALSE(core->joinMCU());
  EXPECT_EQ(log.count("Want to use a P2P connection (MCU info NULL)"), 1u);
  EXPECT_EQ(errorCodes(*core), std::vector<uint32_t>{VISIO_ERROR_NOT_IMPLEMENTED});
  EXPECT_EQ(filter->calls().size(), mark);
}

TEST_F(SessionJoinTest, ARelayConnectsToItsMediaServerWithTheServersNumberOfVideos) {
  logIn({{"MCU", "203.0.113.9", "", "10.1.0.9", "", 14600, 14601, 1, "alice"}});
  ASSERT_TRUE(core->joinQZLib());
  LogCapture log;
  ASSERT_TRUE(core->joinMCU());
  EXPECT_EQ(log.count("Connecting to MCU 203.0.113.9"), 1u);
  EXPECT_EQ(filterArguments("UseMCU"), std::vector<std::string>{"true"});
  EXPECT_EQ(filterArguments("SetSessionId"), std::vector<std::string>{std::to_string(kSessionId)});
  // Each address goes with its own port: the public one with 14600, the private one with 14601, in
  // that order. Comparing whole vectors also fails on a repeated call.
  EXPECT_EQ(filterArguments("SetAddress"),
            (std::vector<std::string>{"203.0.113.9 14600 public", "10.1.0.9 14601 private"}));
  EXPECT_EQ(filterArguments("SetNumVideo"), std::vector<std::string>{std::to_string(server.account().maxVideos)});
  EXPECT_TRUE(core->isJoinedMedia());
}

}  // namespace
