/*
 * Checks NetworkFilterWrapper from both ends: what its calls return and hand to a listener, and
 * what reaches a FakeMediaServer on loopback. The first tests use the wrapper alone. Those built
 * on WrapperWithServerTest add a listening wrapper in peer mode, and WrapperListenerTest sends it
 * presences to watch the listener calls. The conference tests pair conferenceWith, which sets up
 * the server, with prepareCall, which gives the wrapper matching settings, and then connect.
 * Sending and receiving run on different threads, so the tests wait for a log line, a count or an
 * answer before they check.
 */
#include "NetworkFilterWrapper.h"

#include "CtrlDatagramPacket.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "MCUDeclareStream.h"
#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MCUPresent.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "RecordingFilterListener.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>
#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::FilterEvent;
using testing_support::payloadBytes;
using testing_support::RecordingFilterListener;
using Bytes = std::vector<uint8_t>;
using Kind = FilterEvent::Kind;

// The loop below tries ids 0 to 31, so it passes only while the message ids have no gap in that
// range.
constexpr uint32_t kControlMessageClasses = 32;

// The u32 length and bytes of a blob, from the position on; empty when it runs past the end.
Bytes blobAt(const Bytes& bytes, size_t& position) {
  // Too few bytes for the length leaves the position where it was, while a blob that runs past the
  // end leaves it just after the length.
  if (bytes.size() < position + 4) return {};
  const uint32_t length = boost::endian::load_little_u32(bytes.data() + position);
  position += 4;
  // Written as a subtraction, which cannot wrap because the first check left the position at or
  // below the size; adding a huge length to the position might. With 20 bytes and a start at 9,
  // the length is read from bytes 9 to 12 and 7 bytes remain: a length of 7 passes, 8 gives an
  // empty blob.
  if (bytes.size() - position < length) return {};
  Bytes blob(bytes.begin() + static_cast<std::ptrdiff_t>(position),
             bytes.begin() + static_cast<std::ptrdiff_t>(position + length));
  position += length;
  return blob;
}

TEST(NetworkFilterWrapperTest, EveryControlMessageTypeIdIsKnownOnceTheWrapperExists) {
  // Never called: the lookup below is to work from the wrapper's existence alone.
  NetworkFilterWrapper wrapper;
  for (uint32_t typeId = 0; typeId < kControlMessageClasses; ++typeId) {
    SCOPED_TRACE(typeId);
    // A control datagram of that id whose fields all read as zeros.
    std::array<uint8_t, 64> bytes{};
    // The fields start at byte 9, after this byte, the type id in bytes 1 to 4 and a second number
    // in bytes 5 to 8, both little-endian.
    bytes[0] = 0x10;
    boost::endian::store_little_u32(bytes.data() + 1, typeId);
    boost::endian::store_little_u32(bytes.data() + 5, 1);
    ZenDatagramPacket datagram(static_cast<uint32_t>(bytes.size()));
    datagram.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    const std::shared_ptr<MCUMsg> message = CtrlDatagramPacket(datagram).readControlMessage();
    // Fatal, because the next line dereferences the message.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->getId(), typeId);
  }
}

// Stricter than the usual COM test for success: S_FALSE and VFW_S_NO_MORE_ITEMS are success codes
// by that convention, yet must answer false here.
TEST(NetworkFilterWrapperTest, OnlySuccessAnswersTrue) {
  const struct {
    ResultCode code;
    bool answer;
  } cases[] = {{S_OK, true}, {S_FALSE, false}, {E_FAIL, false}, {VFW_S_NO_MORE_ITEMS, false}, {E_UNEXPECTED, false}};
  for (const auto& test : cases) EXPECT_EQ(NetworkFilterWrapper::succeeded(test.code), test.answer) << test.code;

  NetworkFilterWrapper wrapper;
  EXPECT_TRUE(wrapper.SetLocalPort(0));
  // No address to connect to.
  EXPECT_FALSE(wrapper.Connect());
  EXPECT_FALSE(wrapper.IsConnected());
  wrapper.UseMCU(true);
  EXPECT_TRUE(wrapper.GetUseMCU());
}

// A wrapper listening on loopback whose one address is the fake server's public socket.
class WrapperWithServerTest : public testing::Test {
 protected:
  // Only the address for the flag value true is set and UseMCU is not called, unlike in
  // prepareCall.
  void SetUp() override {
    wrapper.SetAddress(server.address(), server.port(FakeMediaServer::Public), true);
    ASSERT_TRUE(wrapper.StartListening());
  }

  // The wrapper's socket as the server sees it, learnt from a frame of audio.
  ZenPeerAddress wrapperAddress() {
    const Bytes frame{1};
    wrapper.SendAudio(frame.data(), static_cast<uint32_t>(frame.size()), false);
    // EXPECT, since GoogleTest's fatal ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(server.waitForMedia(1));
    return server.received().front().sender;
  }

  // Declared before the wrapper and so destroyed after it: the wrapper never outlives the server
  // it talks to.
  FakeMediaServer server;
  NetworkFilterWrapper wrapper;
};

TEST_F(WrapperWithServerTest, SpeechAndKeyFrameFlagsReachTheWireAndTheOtherFlagsStayClear) {
  struct Case {
    bool audio;
    bool flag;
    size_t length;
  };
  // The lengths all differ, as each case is found again by its payload. The last one sends an
  // empty key frame, which must still arrive as a packet with its flag.
  const Case cases[] = {
      {true, true, 20}, {true, false, 21}, {false, true, 1200}, {false, false, 3000}, {false, true, 0}};
  for (const Case& test : cases) {
    const Bytes payload = payloadBytes(test.length, static_cast<uint8_t>(test.length));
    if (test.audio) {
      wrapper.SendAudio(payload.data(), static_cast<uint32_t>(payload.size()), test.flag);
    } else {
      wrapper.SendVideo(payload.data(), static_cast<uint32_t>(payload.size()), test.flag);
    }
  }
  ASSERT_TRUE(server.waitForMedia(std::size(cases)));
  const std::vector<FakeMediaServer::ReceivedMedia> media = server.receivedMedia();
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << (test.audio ? "audio " : "video ") << test.length);
    // Searched by content and not by index, so the test does not depend on the order in which the
    // datagrams arrive.
    const auto sent = std::find_if(media.begin(), media.end(), [&](const FakeMediaServer::ReceivedMedia& packet) {
      return packet.audio == test.audio &&
             packet.payload == payloadBytes(test.length, static_cast<uint8_t>(test.length));
    });
    ASSERT_NE(sent, media.end());
    if (test.audio) {
      EXPECT_EQ(sent->talking, test.flag);
    } else {
      // Compares the whole flags value, so a stray bit next to the key frame bit fails the test
      // too.
      EXPECT_EQ(sent->flags, test.flag ? 1 : 0);
    }
  }
}

TEST_F(WrapperWithServerTest, InputMediaTypesStayTheSameObjectsAndConnectDeclaresWhatTheyHold) {
  CMediaType* audio = wrapper.GetAudioInputMediaType();
  CMediaType* video = wrapper.GetVideoInputMediaType();
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(audio, video);
  *audio = testing_support::speexAudioType();
  *video = testing_support::videoType(FORMAT_VIDEOINFO2);
  // Writing through the pointers must not make the wrapper swap the objects, or a caller holding a
  // pointer would fill in a type that is no longer declared.
  EXPECT_EQ(wrapper.GetAudioInputMediaType(), audio);
  EXPECT_EQ(wrapper.GetVideoInputMediaType(), video);

  // Peer mode: the declaration alone, answered with a result of 0.
  EXPECT_FALSE(wrapper.Connect());

  // Read without a wait, so the declaration must have reached the server by the time Connect
  // returns, and only once.
  const auto declarations = server.receivedWithId(MCUDeclareStream::kTypeId);
  ASSERT_EQ(declarations.size(), 1u);
  // Skips the 9 bytes before the fields. Each blobAt call moves the position on, so the two checks
  // must stay in wire order: video first, then audio.
  size_t position = 9;
  EXPECT_EQ(blobAt(declarations[0].bytes, position), testing_support::flatten(*video));
  EXPECT_EQ(blobAt(declarations[0].bytes, position), testing_support::flatten(*audio));
}

class WrapperListenerTest : public WrapperWithServerTest {
 protected:
  // Tells the wrapper that the name is present, then pings it: the filter's thread answers the ping once it has
  // dealt with the presence.
  void announce(const std::string& name) {
    // The counter numbers both messages: the first announce uses 1 and 2, the second 3 and 4.
    server.sendMessage(*FakeMediaServer::flagAndNames(MCUPresent::kTypeId, ++sent, true, {name}), address);
    const uint32_t pingSeq = ++sent;
    server.sendMessage(*FakeMediaServer::withFields(MCUPing::kTypeId, pingSeq, {}), address);
    ASSERT_TRUE(testing_support::waitUntil([&] {
      const auto answers = server.receivedWithId(MCUPingAck::kTypeId);
      // Matched by sequence number, since the answers to earlier announcements are still in the
      // server's list.
      return std::any_of(answers.begin(), answers.end(),
                         [&](const FakeMediaServer::Datagram& answer) { return answer.message->getSeq() == pingSeq; });
    }));
  }

  void SetUp() override {
    // The base must have the wrapper listening first, because its address is learnt from a frame
    // it sends.
    WrapperWithServerTest::SetUp();
    address = wrapperAddress();
  }

  ZenPeerAddress address;
  uint32_t sent = 0;
};

TEST_F(WrapperListenerTest, ClearedListenerHearsNothingAndSettingItAgainMakesEachCallOnce) {
  RecordingFilterListener listener;
  wrapper.SetListener(&listener);
  announce("bob");
  // Measured and not fixed at a number, then compared after the listener is set again: a listener
  // registered twice would double it.
  const size_t changesPerPresence = listener.countOf(Kind::ParticipantsChanged);
  EXPECT_GE(changesPerPresence, 1u);
  EXPECT_EQ(listener.countOf(Kind::UserStatus), 1u);

  wrapper.SetListener(nullptr);
  // Emptied after the listener was unset, so that anything recorded from here on is a call that
  // should not have come.
  listener.clear();
  announce("carol");
  EXPECT_TRUE(listener.events().empty());

  wrapper.SetListener(&listener);
  announce("dave");
  // The list was still empty after carol, so these counts belong to dave alone.
  EXPECT_EQ(listener.countOf(Kind::UserStatus), 1u);
  EXPECT_EQ(listener.countOf(Kind::ParticipantsChanged), changesPerPresence);
  // The wrapper belongs to the fixture and outlives this local listener, so it must let go of it
  // before the test returns.
  wrapper.SetListener(nullptr);
}

// Holds the filter's thread inside its call until released, and notes whether clearing it had returned by then.
class BlockingListener : public RecordingFilterListener {
 public:
  void onUserStatus(const std::string& name, bool present) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the test see that the call was entered and then set
    // the release.
    changed.wait(lock, [&] { return released; });
    // Read while the call is still running: true here means SetListener(nullptr) returned too
    // early.
    clearedWhileRunning = cleared.load();
    lock.unlock();
    RecordingFilterListener::onUserStatus(name, present);
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  // Atomic because the clearing thread sets it without the mutex that guards the plain flags.
  std::atomic<bool> cleared{false};
  bool clearedWhileRunning = false;
};

TEST_F(WrapperListenerTest, ClearingReturnsOnlyOnceTheRunningCallEnded) {
  BlockingListener listener;
  wrapper.SetListener(&listener);
  server.sendMessage(*FakeMediaServer::flagAndNames(MCUPresent::kTypeId, 1, true, {"bob"}), address);
  {
    std::unique_lock lock(listener.mutex);
    ASSERT_TRUE(listener.changed.wait_for(lock, testing_support::patience(), [&] { return listener.entered; }));
  }
  // Needs a thread of its own: SetListener(nullptr) is expected to block until the call ends, and
  // the call ends only when this test releases it below.
  std::thread clearing([&] {
    wrapper.SetListener(nullptr);
    listener.cleared = true;
  });
  {
    std::lock_guard lock(listener.mutex);
    listener.released = true;
  }
  listener.changed.notify_all();
  clearing.join();
  // Read without the mutex, as the call must be over once SetListener has returned and the thread
  // is joined.
  EXPECT_FALSE(listener.clearedWhileRunning);
  // Clearing waits for the running call but does not discard it, so bob's status is still
  // recorded.
  EXPECT_EQ(listener.countOf(Kind::UserStatus), 1u);
}

}  // namespace

// The login, password and session id must equal those prepareCall sets, or the server refuses the
// call. Without a grant, the tests expect the number of videos asked for, up to 4.
FakeMediaServer::Conference conferenceWith(MCUNameList callees, std::optional<uint16_t> grant = std::nullopt) {
  return {.credentials = FakeMediaServer::Credentials{"alice", "a secret", 31},
          .videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO)),
          .audioFormat = testing_support::flatten(testing_support::speexAudioType()),
          .callees = std::move(callees),
          .grant = grant};
}

// The settings of a call with the server, as the conference client makes them, up to the connection.
void prepareCall(NetworkFilterWrapper& wrapper, const FakeMediaServer& server, bool dtls,
                 const std::string& password = "a secret") {
  wrapper.UseMCU(true);
  wrapper.SetRootCertificate(dtls ? testing_support::caFile() : "");
  wrapper.SetLogin("alice");
  wrapper.SetPassword(password);
  wrapper.SetSessionId(31);
  // Both values of the flag get the same server address.
  wrapper.SetAddress(server.address(), server.port(FakeMediaServer::Public), true);
  wrapper.SetAddress(server.address(), server.port(FakeMediaServer::Public), false);
  // Port 0 lets the system pick a free port, so calls do not compete for a fixed one.
  ASSERT_TRUE(wrapper.SetLocalPort(0));
  wrapper.UseDTLS(dtls);
  ASSERT_TRUE(wrapper.StartListening());
  *wrapper.GetAudioInputMediaType() = testing_support::speexAudioType();
  *wrapper.GetVideoInputMediaType() = testing_support::videoType(FORMAT_VIDEOINFO);
}

TEST(WrapperConferenceSettingsTest, CredentialsAndTheGrantedNumberOfVideos) {
  struct Case {
    const char* name;
    std::string password;
    std::optional<uint16_t> grant;
    uint16_t asked;
    bool connects;
    const char* logged;
    uint8_t pins;
  };
  // The log line holds the number asked and the number granted: 6 asked gives "videos 6 4" and 4
  // pins, and a grant of 1 turns 3 asked into 1 pin. The refused login never asks, so its pins
  // stay at 0.
  const Case cases[] = {
      {"wrong password", "not the secret", std::nullopt, 2, false, "authentify alice 3", 0},
      {"fewer than 4 asked", "a secret", std::nullopt, 2, true, "videos 2 2", 2},
      {"more than 4 asked", "a secret", std::nullopt, 6, true, "videos 6 4", 4},
      {"grant set by the test", "a secret", 1, 3, true, "videos 3 1", 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new server for each case, so a log line waited for cannot stem from an earlier one.
    FakeMediaServer server;
    server.playConference(conferenceWith({"bob"}, test.grant));
    NetworkFilterWrapper wrapper;
    prepareCall(wrapper, server, false, test.password);

    ASSERT_EQ(wrapper.Connect(), test.connects);
    if (test.connects) {
      ASSERT_TRUE(wrapper.WaitConnection());
      // A smaller grant still counts as success: asking for 6 answers true although only 4 are
      // given.
      EXPECT_TRUE(wrapper.SetNumVideo(test.asked));
    }

    EXPECT_TRUE(server.waitForLog(test.logged));
    uint8_t pins = 0;
    wrapper.filter().GetNumVideo(&pins);
    EXPECT_EQ(pins, test.pins);
  }
}

// The whole exchange of a call with a media server that plays a conference, in plain UDP and in DTLS.
class WrapperConferenceTest : public testing::TestWithParam<bool> {
 protected:
  static bool dtls() { return GetParam(); }

  // The order of the members matters: the server uses the context and the wrapper calls the
  // listener, so the context and the listener are declared first and destroyed last.
  testing_support::ContextHolder serverContext =
      dtls() ? testing_support::makeServer(ZEN_PROTOCOL_DTLS) : testing_support::ContextHolder();
  FakeMediaServer server{true, serverContext.get()};
  RecordingFilterListener listener;
  NetworkFilterWrapper wrapper;
};

TEST_P(WrapperConferenceTest, WholeExchangeInOrderWithTheMediaReflected) {
  server.playConference(conferenceWith({"bob"}));
  prepareCall(wrapper, server, dtls());
  wrapper.SetListener(&listener);

  ASSERT_TRUE(wrapper.Connect());
  ASSERT_TRUE(wrapper.WaitConnection());
  ASSERT_EQ(wrapper.EnableMuteControl(true), S_OK);
  // Waiting for the server's log between the steps fixes their order, which the comparison at the
  // end relies on.
  ASSERT_TRUE(server.waitForLog("mute control 1"));
  ASSERT_TRUE(wrapper.SetNumVideo(3));
  // No call here sets video 0: it has to follow from the three videos granted and bob's presence.
  // The media is sent only after that.
  ASSERT_TRUE(server.waitForLog("set video 0 bob"));

  const Bytes sound = payloadBytes(40, 1);
  const Bytes keyFrame = payloadBytes(3000, 2);
  const Bytes nextFrame = payloadBytes(700, 3);
  wrapper.SendAudio(sound.data(), static_cast<uint32_t>(sound.size()), true);
  // Sent ahead of the key frame on purpose, to show that the server holds video back until a key
  // frame came.
  wrapper.SendVideo(nextFrame.data(), static_cast<uint32_t>(nextFrame.size()), false);
  wrapper.SendVideo(keyFrame.data(), static_cast<uint32_t>(keyFrame.size()), true);
  wrapper.SendVideo(nextFrame.data(), static_cast<uint32_t>(nextFrame.size()), false);

  ASSERT_TRUE(listener.waitForCount(Kind::AudioBuffer, 1));
  // Two of the three frames are reflected, the key frame and the one after it, each to 3 videos: 2
  // x 3 = 6 buffers.
  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 6));
  EXPECT_EQ(listener.eventsOf(Kind::AudioBuffer)[0].bytes, sound);
  for (uint8_t port = 0; port < 3; ++port) {
    SCOPED_TRACE(port);
    std::vector<FilterEvent> frames = listener.eventsOf(Kind::VideoBuffer);
    // Keeps one port's frames, so only the order within a port is checked here; the order across
    // ports is checked in the server's log.
    std::erase_if(frames, [&](const FilterEvent& frame) { return frame.port != port; });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, keyFrame);
    EXPECT_TRUE(frames[0].flag);
    EXPECT_EQ(frames[1].bytes, nextFrame);
    EXPECT_FALSE(frames[1].flag);
  }
  const std::map<std::string, NetworkFilter::Participant> participants = wrapper.filter().participants();
  EXPECT_TRUE(participants.at("bob").present);
  // Follows from the sound sent above with its talking flag set and reflected as bob's.
  EXPECT_TRUE(participants.at("bob").talking);
  uint8_t muteControl = 0;
  wrapper.filter().GetMuteControl(&muteControl);
  EXPECT_EQ(muteControl, 1);
  EXPECT_EQ(wrapper.filter().videoParticipantName(), "bob");

  EXPECT_TRUE(wrapper.SetVideo(1, "bob"));
  EXPECT_TRUE(wrapper.UnsetVideo(1));
  ASSERT_TRUE(wrapper.Disconnect());
  EXPECT_FALSE(wrapper.IsConnected());
  wrapper.SetListener(nullptr);
  ASSERT_TRUE(wrapper.StopListening());

  std::vector<std::string> steps = server.conferenceLog();
  // Pings come by the clock, so their number and place in the log vary from run to run.
  std::erase(steps, "ping");
  const std::vector<std::string> expected{"authentify alice 0", "version 2", "declare", "declared", "mute control 1",
                                          "videos 3 3", "present bob", "set video 0 bob", "audio 40",
                                          // The frame before the first key frame is not reflected.
                                          "video 0 3000", "video 1 3000", "video 2 3000", "video 0 700", "video 1 700",
                                          "video 2 700", "set video 1 bob", "unset video 1", "disconnect"};
  EXPECT_EQ(steps, expected);
}

// Runs the same exchange twice, and both must give the same log: DTLS may not change the order or
// content of the steps.
INSTANTIATE_TEST_SUITE_P(PlainAndDtls, WrapperConferenceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dtls" : "PlainUdp"; });
