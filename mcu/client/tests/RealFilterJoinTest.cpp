// The client core's join and leave over the real network filter, against the media server double's conference,
// with DTLS and with the plain-UDP fall-back of a data folder without a root certificate.
#include "FakeMediaServer.h"
#include "FakeSessionServer.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "MCUDeclareStream.h"
#include "MCUSetNumVideos.h"
#include "MediaTypeSamples.h"
#include "NetworkFilterWrapperAdapter.h"
#include "QZSTUNManager.h"
#include "QZSessionManager.h"
#include "QZSystem.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "ToneSamples.h"
#include "VideoTestFrames.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::FakeSessionServer;
using testing_support::waitUntil;
using video_test_frames::Bytes;
using video_test_frames::yv12Frame;

using video_test_frames::kHeight;
using video_test_frames::kWidth;
constexpr uint32_t kRate = 16000;
constexpr uint32_t kClientNetworkType = 4;

// The suite's parameter: the name ends up in the test names, and the flag decides whether the
// fixture installs certificates.
struct Road {
  const char* name;
  bool dtls;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Road;
// without it a failing case would show the struct's raw bytes.
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

// Binds a UDP socket to the port on every IPv4 address and closes it; the port, or 0 when it is taken.
uint16_t bindUdp(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof(address);
  // No address reuse is requested, so the bind fails while another socket holds the port. With
  // port 0 the system picks one, and getsockname overwrites the address with the real number.
  const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(socket);
  return bound ? ntohs(address.sin_port) : 0;
}

Bytes chunkOfTone(uint32_t index) { return tone_samples::toneChunk(kRate, index); }

// Joins a real core to a session server and a media server, both doubles. The core learns the
// media server's port from the session list, so a new media server has to be published there
// before logIn loads the sessions.
class RealFilterJoinTest : public ::testing::TestWithParam<Road> {
 protected:
  RealFilterJoinTest() {
    // The media server's certificate is signed by the session server's CA, so the one root
    // certificate in the folder vouches for it. Otherwise the folder stays without one and the
    // media context stays empty, which gives the plain-UDP road.
    if (GetParam().dtls) {
      std::filesystem::copy_file(sessionServer.caFile(), folder.path() / "RootCertificate.crt");
      const testing_support::TestCredentialFiles files =
          testing_support::TestPki::makeLeaf(sessionServer.ca(), "media").writeTo(folder.path(), "media");
      mediaContext = testing_support::makeContext(ZEN_PROTOCOL_DTLS);
      mediaContext->useCertificateFiles(files.certificate.string(), files.key.string());
    }
    startMediaServer();
    makeCore();
  }

  ~RealFilterJoinTest() override { dropCore(); }

  // A media server playing the conference, the session's "MCU".
  void startMediaServer() {
    // On a second call the new server is built before the assignment destroys the old one. A core
    // still using the old server must therefore be dropped first.
    mediaServer = std::make_unique<FakeMediaServer>(true, mediaContext.get());
    mediaServer->playConference({.videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO)),
                                 .audioFormat = testing_support::flatten(testing_support::speexAudioType()),
                                 .callees = {"bob"}});

    // The plan is read, changed and written back, so settings not named here keep their values.
    // Session 41 is the one logIn picks to join.
    testing_support::FakeSessions plan = sessionServer.sessions();
    plan.listed = {{41, "bob", false, true}};
    const std::string loopbackIPv6 = mediaServer->address().hasIPv6() ? "::1" : "";
    plan.services = {{"MCU", "127.0.0.1", loopbackIPv6, "127.0.0.1", loopbackIPv6,
                      mediaServer->port(FakeMediaServer::Public), mediaServer->port(FakeMediaServer::Public), 1,
                      "alice"}};
    sessionServer.setSessions(plan);
  }

  void makeCore() {
    core = std::make_unique<VisioClientPrivate>(std::make_unique<NetworkFilterWrapperAdapter>());
    core->setDirectory(folder.path().string());
    core->setLocalMediaPort(0);
    VisioVideoProperties video;
    video.width = kWidth;
    video.height = kHeight;
    video.frameRate = 15;
    video.bitRateKbps = 256;
    video.keyFrameInterval = 4;
    video.codecName = "XviD";
    VisioAudioProperties audio;
    audio.samplingRate = kRate;
    audio.bitsPerSample = 16;
    audio.bitRateKbps = 24000;
    audio.codecName = "Speex";
    core->setSessionProperties(video, audio, visio_format::kXviD, visio_format::kSpeex);
    core->setVideoInputFormat(visio_format::kYV12);
    core->setVideoOutputFormat(visio_format::kRGB24);
    core->setAudioInputFormat(visio_format::kPcm);
    core->setAudioOutputFormat(visio_format::kPcm);
    core->init();
    // The test holds its own share of the session system to drive the login directly; dropCore has
    // to release it as well as the core.
    system = core->getSessionSystem();
  }

  // Media is left first, then the session system is stopped, and only then are both owners
  // released. A test that has already left can still come here, since the result of leaveMCU is
  // ignored.
  void dropCore() {
    core->leaveMCU();
    if (system) system->Stop();
    system.reset();
    core.reset();
  }

  void logIn() {
    // The session link uses TLS on both roads; only media differs. The system receives a raw
    // pointer to this context, so it is a member declared before the core and system, and thus
    // destroyed after them. Calling logIn again replaces it, so the former system must be gone by
    // then.
    sessionContext = testing_support::makeClient(ZEN_PROTOCOL_TLS, sessionServer.caFile());
    system->Initialize(ZenInet(std::string("127.0.0.1")), sessionServer.port(), QZSTUNManager::kRelayOnlyMode,
                       sessionContext.get());
    // A fatal assertion returns only from this helper, which is why callers wrap logIn in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(system->start());
    system->Connect("alice", "secret");
    system->SetNetworkType(kClientNetworkType);
    QZSessionManager& sessions = system->GetSessionManager();
    sessions.LoadSessions();
    sessions.SetSessionToJoin(sessions.GetSession(41));
  }

  // Offers one picture and one chunk of tone. A lock that yields no data is skipped without
  // failing, since callers poll, and the index advances regardless so that the next round brings
  // new content.
  void commitMedia() {
    const LockableBufferData frame = core->lockInputVideo(0);
    if (frame.data) {
      const Bytes picture = yv12Frame(kWidth, kHeight, index);
      std::memcpy(frame.data, picture.data(), picture.size());
      core->unlockInputVideo(frame);
    }
    const Bytes samples = chunkOfTone(index);
    const LockableBufferData region = core->lockInputAudio(samples.size());
    if (region.data) {
      std::memcpy(region.data, samples.data(), samples.size());
      core->unlockInputAudio(region);
    }
    ++index;
  }

  bool decodedVideoAt(int32_t position) {
    const LockableBufferData frame = core->lockOutputVideo(position);
    if (!frame.data) return false;
    // RGB24 takes three bytes a pixel, so a 320 by 240 picture would need 230400. The result is
    // kept until after the unlock, so a frame of the wrong size is released too.
    const bool whole = frame.length == uint64_t{kWidth} * kHeight * 3;
    core->unlockOutputVideo(position, frame);
    return whole;
  }

  bool decodedAudio() {
    const LockableBufferData samples = core->lockOutputAudio(0);
    if (!samples.data) return false;
    core->unlockOutputAudio(samples);
    return true;
  }

  // Declared first, the capture is in place before the servers and the core are built and outlives
  // them. The order below also matters: contexts outlive their users, and the servers and folder
  // outlive the core.
  testing_support::LogCapture log{true};
  FakeSessionServer sessionServer;
  testing_support::TemporaryDirectory folder;
  testing_support::ContextHolder mediaContext;
  std::unique_ptr<FakeMediaServer> mediaServer;
  testing_support::ContextHolder sessionContext;
  std::unique_ptr<VisioClientPrivate> core;
  std::shared_ptr<QZSystem> system;
  uint32_t index = 0;
};

TEST_P(RealFilterJoinTest, TheConferenceIsJoinedItsMediaReflectedAndLeft) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_TRUE(core->joinQZLib());
  ASSERT_TRUE(core->joinMCU());
  EXPECT_EQ(log.countStartingWith("No root certificate "), GetParam().dtls ? 0u : 1u);
  // The media port is one the system chose; the server saw it as the sender's.
  ASSERT_FALSE(mediaServer->received().empty());
  // The core was given port 0, so the first datagram's sender is how the test learns the port it
  // later checks for release.
  const uint16_t localPort = mediaServer->received().front().sender.getPort();
  ASSERT_TRUE(mediaServer->waitForLog("present bob"));
  const std::vector<std::string> expected = {"version 2",      "declare",    "declared",
                                             "mute control 1", "videos 4 4", "present bob"};
  std::vector<std::string> steps = mediaServer->conferenceLog();
  // Six expected steps plus the leading authentication make at least seven, which keeps the
  // iterator range below within the log. The first step is checked by its prefix alone.
  ASSERT_GE(steps.size(), expected.size() + 1);
  EXPECT_EQ(steps.front().rfind("authentify ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 1, steps.begin() + 1 + expected.size()), expected);

  // The audio stream and the first video port come with the server's declaration, the other ports with the
  // videos it grants, the participant with its presence.
  std::vector<uint32_t> types;
  std::vector<int32_t> ports;
  ASSERT_TRUE(waitUntil([&] {
    while (const auto message = core->popMessage()) {
      if (message->type == kAudioOutput || message->type == kVideoOutput || message->type == kUserStatus) {
        types.push_back(message->type);
      }
      if (const auto stream = std::dynamic_pointer_cast<VideoOutputMessage>(message)) ports.push_back(stream->pos);
    }
    // Six is one audio output, four video outputs and one user status. The queue is drained before
    // each count, so a surplus message already waiting makes the exact check below fail.
    return types.size() >= 6;
  }));
  ASSERT_EQ(types.size(), 6u);
  EXPECT_EQ(types[0], kAudioOutput);
  EXPECT_EQ(types[1], kVideoOutput);
  EXPECT_EQ(std::count(types.begin(), types.end(), kUserStatus), 1);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<int32_t>{0, 1, 2, 3}));

  // The server reflects our video on each granted port and our audio; both come out decoded.
  bool first = false;
  bool last = false;
  bool audio = false;
  // Media is sent anew on each poll until all three outputs have been seen. The decode call stands
  // left of the "or" so that it still runs, and takes output, once its flag is set; the other way
  // round it would be skipped.
  EXPECT_TRUE(waitUntil([&] {
    commitMedia();
    first = decodedVideoAt(0) || first;
    last = decodedVideoAt(3) || last;
    audio = decodedAudio() || audio;
    return first && last && audio;
  }));

  // While the call lasts the probe must fail with 0; after leaveMCU the same probe must get the
  // port back.
  EXPECT_EQ(bindUdp(localPort), 0) << localPort;
  EXPECT_TRUE(core->leaveMCU());
  EXPECT_TRUE(mediaServer->waitForLog("disconnect"));
  // The media port is free again for the next call.
  EXPECT_EQ(bindUdp(localPort), localPort);
  EXPECT_FALSE(core->isMediaConnected());
  EXPECT_FALSE(core->leaveMCU());
}

// The application's quit while the join waits on a media server that leaves it unanswered: the join gives up at once,
// its requests refused, where it would wait for their resends to run out, or for the connection's wait to pass.
TEST_P(RealFilterJoinTest, AQuitEndsAJoinWaitingOnTheMediaServerAtOnce) {
  struct Case {
    const char* name;
    // The request the join waits on, or after which it waits.
    uint32_t request;
    FakeMediaServer::Answerer answer;
  };
  // Each row stalls the join at a later stage. An answerer that returns null leaves the request
  // without a reply.
  const Case cases[] = {
      {"the authentication unanswered", MCUAuthentify::kTypeId, [](const MCUMsg&) { return nullptr; }},
      // Answered, the declaration is not followed by the server's own, which the join waits for.
      {"the server's declaration never sent", MCUDeclareStream::kTypeId, FakeMediaServer::defaultAnswer},
      {"the number of videos unanswered", MCUSetNumVideos::kTypeId, [](const MCUMsg&) { return nullptr; }},
  };
  bool first = true;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The constructor has already prepared the first case. Later ones need a fresh core, as one
    // interrupted for a quit starts no session again, and it is dropped before its media server is
    // replaced.
    if (!first) {
      dropCore();
      startMediaServer();
      makeCore();
    }
    first = false;
    mediaServer->setAnswerer(test.request, test.answer);
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_TRUE(core->joinQZLib());
    // The join blocks, so it needs a thread of its own. The explicit async policy matters: a
    // deferred future would never report ready below.
    std::future<bool> joined = std::async(std::launch::async, [&] { return core->joinMCU(); });
    // Quitting only after the request has arrived makes sure that the join is under way at the
    // intended stage.
    ASSERT_TRUE(mediaServer->waitForId(test.request));

    const auto start = std::chrono::steady_clock::now();
    core->interruptSession();
    const bool ended = joined.wait_for(testing_support::patience(std::chrono::seconds(2))) == std::future_status::ready;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s, %s: the join ended %lld ms after the quit\n", GetParam().name, test.name,
                static_cast<long long>(elapsed));
    EXPECT_TRUE(ended);
    // Even when the join is late, get blocks until it returns, so the next case cannot drop the
    // core under a running join.
    EXPECT_FALSE(joined.get());
    EXPECT_FALSE(core->isJoinedMedia());
    EXPECT_FALSE(system->isAlive());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, RealFilterJoinTest, ::testing::Values(Road{"Dtls", true}, Road{"PlainUdp", false}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
