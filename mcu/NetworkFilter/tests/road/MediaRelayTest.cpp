// A conference of two relayed by the media server double: two media filters on loopback, each authenticated over
// DTLS with its own credentials from its own address, each told of the other and sent the other's media, never
// its own.
#include "FakeMediaServer.h"
#include "MediaTypeSamples.h"
#include "NetworkFilterWrapper.h"
#include "RecordingFilterListener.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::FilterEvent;
using Bytes = std::vector<uint8_t>;
using Kind = FilterEvent::Kind;

constexpr uint32_t kSessionId = 500;

// The bytes of a frame: the sender's mark first, then a pattern.
Bytes frameOf(char sender, size_t length, uint8_t seed) {
  Bytes bytes(length);
  bytes[0] = static_cast<uint8_t>(sender);
  for (size_t index = 1; index < length; ++index) bytes[index] = static_cast<uint8_t>(seed + index * 7);
  return bytes;
}

struct Frame {
  bool audio;
  size_t length;
  bool flag;  // speech, or a key frame
};

// What each side sends: video before its first key frame is not passed on; the key frame needs fragments.
const std::vector<Frame> kFrames = {{false, 700, false}, {true, 40, true},    {false, 3000, true}, {false, 800, false},
                                    {true, 44, false},   {false, 900, false}, {true, 38, true}};
constexpr size_t kAudioFrames = 3;
constexpr size_t kVideoFramesPassedOn = 3;

// One participant: its filter as the client core drives it, and what the filter told.
struct Side {
  Side(std::string login, std::string password, uint32_t sessionId = kSessionId)
      : login(std::move(login)), password(std::move(password)), sessionId(sessionId) {}

  std::string login;
  std::string password;
  uint32_t sessionId;
  testing_support::RecordingFilterListener listener;
  NetworkFilterWrapper wrapper;
};

class MediaRelayTest : public testing::Test {
 protected:
  MediaRelayTest() {
    const testing_support::TestCredential ca = testing_support::TestPki::makeCa("Relay Root");
    root = ca.writeTo(folder.path(), "root").certificate.string();
    const testing_support::TestCredentialFiles files =
        testing_support::TestPki::makeLeaf(ca, "media").writeTo(folder.path(), "media");
    context = testing_support::makeContext(ZEN_PROTOCOL_DTLS);
    context->useCertificateFiles(files.certificate.string(), files.key.string());
    server = std::make_unique<FakeMediaServer>(true, context.get());
    server->playConference({.videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO)),
                            .audioFormat = testing_support::flatten(testing_support::speexAudioType()),
                            .relayed = {{"alice", "alice-secret", kSessionId}, {"bob", "bob-secret", kSessionId}}});
  }

  // The client core's connection, up to the number of videos; false when the server refuses it.
  bool join(Side& side) {
    NetworkFilterWrapper& wrapper = side.wrapper;
    wrapper.SetListener(&side.listener);
    *wrapper.GetVideoInputMediaType() = testing_support::videoType(FORMAT_VIDEOINFO);
    *wrapper.GetAudioInputMediaType() = testing_support::speexAudioType();
    EXPECT_EQ(wrapper.UseMCU(true), S_OK);
    EXPECT_EQ(wrapper.SetRootCertificate(root), S_OK);
    EXPECT_EQ(wrapper.SetLogin(side.login), S_OK);
    EXPECT_EQ(wrapper.SetPassword(side.password), S_OK);
    EXPECT_EQ(wrapper.SetSessionId(side.sessionId), S_OK);
    wrapper.SetAddress(server->address(), server->port(FakeMediaServer::Public), true);
    wrapper.SetAddress(server->address(), server->port(FakeMediaServer::Public), false);
    EXPECT_TRUE(wrapper.SetLocalPort(0));
    EXPECT_EQ(wrapper.UseDTLS(true), S_OK);
    EXPECT_TRUE(wrapper.StartListening());
    if (!wrapper.Connect() || !wrapper.WaitConnection()) return false;
    EXPECT_EQ(wrapper.EnableMuteControl(true), S_OK);
    EXPECT_EQ(wrapper.Mute(false), S_OK);
    return wrapper.SetNumVideo(1);
  }

  void leave(Side& side) {
    side.wrapper.Disconnect();
    side.wrapper.StopListening();
    side.wrapper.SetListener(nullptr);
  }

  static void send(Side& side, char mark) {
    for (size_t index = 0; index < kFrames.size(); ++index) {
      const Frame& frame = kFrames[index];
      const Bytes bytes = frameOf(mark, frame.length, static_cast<uint8_t>(index));
      if (frame.audio) {
        side.wrapper.SendAudio(bytes.data(), static_cast<uint32_t>(bytes.size()), frame.flag);
      } else {
        side.wrapper.SendVideo(bytes.data(), static_cast<uint32_t>(bytes.size()), frame.flag);
      }
    }
  }

  // The status events of the side, as "name+" or "name-".
  static std::vector<std::string> statuses(const Side& side) {
    std::vector<std::string> seen;
    for (const FilterEvent& event : side.listener.eventsOf(Kind::UserStatus))
      seen.push_back(event.name + (event.flag ? "+" : "-"));
    return seen;
  }

  testing_support::TemporaryDirectory folder;
  std::string root;
  testing_support::ContextHolder context;
  std::unique_ptr<FakeMediaServer> server;
};

TEST_F(MediaRelayTest, EachSideGetsTheOthersMediaNeverItsOwn) {
  Side alice{"alice", "alice-secret"};
  Side bob{"bob", "bob-secret"};
  ASSERT_TRUE(join(alice));
  ASSERT_TRUE(join(bob));
  // Each is told of the other, and shows it at position 0.
  ASSERT_TRUE(alice.listener.waitForCount(Kind::UserStatus, 1));
  ASSERT_TRUE(bob.listener.waitForCount(Kind::UserStatus, 1));
  EXPECT_EQ(statuses(alice), std::vector<std::string>{"bob+"});
  EXPECT_EQ(statuses(bob), std::vector<std::string>{"alice+"});
  ASSERT_TRUE(server->waitForLog("set video 0 bob"));
  ASSERT_TRUE(server->waitForLog("set video 0 alice"));

  send(alice, 'a');
  send(bob, 'b');
  const struct {
    Side& side;
    char other;
  } receivers[] = {{alice, 'b'}, {bob, 'a'}};
  for (const auto& receiver : receivers) {
    SCOPED_TRACE(receiver.side.login);
    SCOPED_TRACE(testing::PrintToString(server->conferenceLog()));
    ASSERT_TRUE(receiver.side.listener.waitForCount(Kind::AudioBuffer, kAudioFrames));
    ASSERT_TRUE(receiver.side.listener.waitForCount(Kind::VideoBuffer, kVideoFramesPassedOn));
    std::vector<Bytes> expectedVideo;
    std::vector<Bytes> expectedAudio;
    bool keyFrameSeen = false;
    for (size_t index = 0; index < kFrames.size(); ++index) {
      const Frame& frame = kFrames[index];
      const Bytes bytes = frameOf(receiver.other, frame.length, static_cast<uint8_t>(index));
      keyFrameSeen = keyFrameSeen || (!frame.audio && frame.flag);
      if (frame.audio) {
        expectedAudio.push_back(bytes);
      } else if (keyFrameSeen) {
        expectedVideo.push_back(bytes);
      }
    }
    std::vector<Bytes> audio;
    std::vector<Bytes> video;
    for (const FilterEvent& event : receiver.side.listener.eventsOf(Kind::AudioBuffer)) audio.push_back(event.bytes);
    for (const FilterEvent& event : receiver.side.listener.eventsOf(Kind::VideoBuffer)) {
      EXPECT_EQ(event.port, 0);
      video.push_back(event.bytes);
    }
    EXPECT_EQ(audio, expectedAudio);
    EXPECT_EQ(video, expectedVideo);
  }
  const std::vector<std::string> log = server->conferenceLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "video 0 3000 to bob"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "video 0 3000 to alice"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "video 0 700 to alice"), 0);

  // Bob leaves: alice is told, and her media go nowhere.
  leave(bob);
  ASSERT_TRUE(alice.listener.waitForCount(Kind::UserStatus, 2));
  EXPECT_EQ(statuses(alice), (std::vector<std::string>{"bob+", "bob-"}));
  const size_t relayed = server->conferenceLog().size();
  const size_t received = server->receivedMedia().size();
  send(alice, 'a');
  // One frame more: the server handles datagrams in order, so those before it have been handled when it is in.
  const Bytes last = frameOf('a', 30, 0);
  alice.wrapper.SendAudio(last.data(), static_cast<uint32_t>(last.size()), true);
  ASSERT_TRUE(server->waitForMedia(received + kFrames.size() + 1));
  const std::vector<std::string> after = server->conferenceLog();
  EXPECT_TRUE(std::none_of(after.begin() + static_cast<std::ptrdiff_t>(relayed), after.end(),
                           [](const std::string& line) { return line.ends_with(" to bob"); }));
  leave(alice);
}

// Credentials of no participant are refused, and the participant who is there is told of no one.
TEST_F(MediaRelayTest, CredentialsOfNoParticipantAreRefused) {
  Side alice{"alice", "alice-secret"};
  ASSERT_TRUE(join(alice));
  const struct {
    const char* name;
    const char* login;
    const char* password;
    uint32_t sessionId;
  } cases[] = {
      {"another's password", "bob", "alice-secret", kSessionId},
      {"another session", "bob", "bob-secret", kSessionId + 1},
      {"a login of no participant", "carol", "bob-secret", kSessionId},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Side intruder{test.login, test.password, test.sessionId};
    EXPECT_FALSE(join(intruder));
    EXPECT_TRUE(server->waitForLog(std::string("authentify ") + test.login + " 3"));
    leave(intruder);
  }
  EXPECT_EQ(statuses(alice), std::vector<std::string>{});
  leave(alice);
}

}  // namespace
