#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "MCUConnect.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUDigestConnect.h"
#include "MCUDisconnect.h"
#include "MCUDisconnectAck.h"
#include "MCUGetNumVideos.h"
#include "MCUMute.h"
#include "MCUMuteAll.h"
#include "MCUMuteEnableControl.h"
#include "MCUMuteEnableControlAck.h"
#include "MCUMuteUser.h"
#include "MCUMuteUserAck.h"
#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MCUPresent.h"
#include "MCUPresentAck.h"
#include "MCUSetNumVideos.h"
#include "MCUSetVideo.h"
#include "MCUUnsetVideo.h"
#include "MCUVersion.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "NetworkOutputPin.h"
#include "RecordingFilterListener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::FilterEvent;
using testing_support::LogCapture;
using testing_support::payloadBytes;
using testing_support::RecordingFilterListener;
using testing_support::waitUntil;
using Kind = FilterEvent::Kind;
using Bytes = std::vector<uint8_t>;

using testing_support::kRingSize;

// A filter listening on loopback with the fake server's sockets as its two addresses, reporting to a recording
// listener that is also its event handler.
class NetworkFilterReceiveTest : public testing::Test {
 protected:
  void SetUp() override {
    filter.setListener(&listener);
    filter.AddEventHandler(&listener);
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Private), false);
    ASSERT_EQ(filter.StartListening(), S_OK);
    auto request = std::make_shared<MCUPing>();
    filter.sendRequest(request, server.peerOf(FakeMediaServer::Public));
    ASSERT_EQ(request->getFuture().wait_for(testing_support::patience()), std::future_status::ready);
    filterAddress = server.receivedWithId(MCUPing::kTypeId).back().sender;
  }

  void TearDown() override {
    filter.setListener(nullptr);
    filter.RemoveEventHandler(&listener);
  }

  // Sends the message from the public socket with that number and waits for the filter's answer of that type
  // id and number, when one is given.
  void deliver(MCUMsg& message, uint32_t seq, std::optional<uint32_t> answerId = std::nullopt, uint8_t version = 1) {
    message.setSeq(seq);
    server.sendMessage(message, filterAddress, FakeMediaServer::Public, version);
    if (answerId) {
      ASSERT_TRUE(waitUntil([&] { return !server.receivedWithId(*answerId, seq).empty(); }));
    }
  }

  // Every datagram the filter sent before it answered one more ping of ours has reached the server.
  void drain() {
    MCUPing ping;
    deliver(ping, ++marker, MCUPingAck::kTypeId);
  }

  // Each presence ends with one call of the handlers.
  void present(bool isPresent, const MCUNameList& names, uint32_t seq = 70) {
    const size_t changes = listener.countOf(Kind::ParticipantsChanged);
    std::shared_ptr<MCUMsg> message = FakeMediaServer::flagAndNames(MCUPresent::kTypeId, seq, isPresent, names);
    server.sendMessage(*message, filterAddress);
    ASSERT_TRUE(listener.waitForCount(Kind::ParticipantsChanged, changes + 1));
  }

  void declare(const Bytes& video, const Bytes& audio, uint32_t seq = 80) {
    MCUDeclareStream declaration(video.data(), static_cast<uint32_t>(video.size()), audio.data(),
                                 static_cast<uint32_t>(audio.size()));
    deliver(declaration, seq, MCUDeclareStreamAck::kTypeId);
    drain();
  }

  FakeMediaServer server;
  RecordingFilterListener listener;
  NetworkFilter filter{kRingSize, kRingSize};
  ZenPeerAddress filterAddress;
  uint32_t marker = 50000;
};

TEST_F(NetworkFilterReceiveTest, ServedRequestsAreAnsweredToTheirSenderInTheirVersionAndOthersIgnored) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<MCUMsg>()> make;
    std::optional<uint32_t> answerId;
    std::optional<uint8_t> firstField;  // of the answer: its status or result
  };
  const Case cases[] = {
      {"ping", [] { return std::make_shared<MCUPing>(); }, MCUPingAck::kTypeId, std::nullopt},
      {"authentication", [] { return std::make_shared<MCUAuthentify>("someone", "secret", 7); }, 3, 0},
      {"connection", [] { return std::make_shared<MCUConnect>(); }, 29, 0},
      {"digest connection", [] { return std::make_shared<MCUDigestConnect>(); }, 31, 0},
      {"imposed mute", [] { return std::make_shared<MCUMute>(true); }, 15, 1},
      {"participant mute", [] { return std::make_shared<MCUMuteUser>("x", true); }, MCUMuteUserAck::kTypeId, 1},
      {"stream declaration", [] { return std::make_shared<MCUDeclareStream>(); }, MCUDeclareStreamAck::kTypeId, 1},
      {"set video", [] { return std::make_shared<MCUSetVideo>(0, "a"); }, std::nullopt, 0},
      {"unset video", [] { return std::make_shared<MCUUnsetVideo>(0); }, std::nullopt, 0},
      {"disconnection", [] { return std::make_shared<MCUDisconnect>(); }, std::nullopt, 0},
      {"version", [] { return std::make_shared<MCUVersion>(2); }, std::nullopt, 0},
      {"mute control", [] { return std::make_shared<MCUMuteEnableControl>(true); }, std::nullopt, 0},
      {"mute all", [] { return std::make_shared<MCUMuteAll>(true); }, std::nullopt, 0},
      {"number of videos asked", [] { return std::make_shared<MCUGetNumVideos>(); }, std::nullopt, 0},
      {"number of videos set", [] { return std::make_shared<MCUSetNumVideos>(2); }, std::nullopt, 0},
      {"presence answer", [] { return std::make_shared<MCUPresentAck>(); }, std::nullopt, 0},
  };
  uint32_t seq = 1000;
  for (uint8_t version : {0, 1}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.name) + ", version " + std::to_string(version));
      const size_t received = server.received().size();
      std::shared_ptr<MCUMsg> request = test.make();
      deliver(*request, ++seq, test.answerId, version);
      drain();
      const auto datagrams = server.received();
      // The answer, if any, then the marker's answer.
      ASSERT_EQ(datagrams.size(), received + (test.answerId ? 2 : 1));
      if (!test.answerId) continue;
      const FakeMediaServer::Datagram& answer = datagrams[received];
      ASSERT_NE(answer.message, nullptr);
      EXPECT_EQ(answer.message->getId(), *test.answerId);
      EXPECT_EQ(answer.message->getSeq(), seq);
      EXPECT_EQ(answer.socket, FakeMediaServer::Public);
      EXPECT_EQ(answer.bytes[0], version << 4);
      if (!test.firstField) continue;
      ASSERT_GT(answer.bytes.size(), FakeMediaServer::kFirstField);
      EXPECT_EQ(answer.bytes[FakeMediaServer::kFirstField], *test.firstField);
    }
  }
}

TEST_F(NetworkFilterReceiveTest, PresenceIsAnsweredAfterTheServersProtocolVersion) {
  present(true, {"A"}, 71);
  filter.setServerVersion(2);
  present(true, {"A"}, 72);
  drain();

  const auto pingAnswers = server.receivedWithId(MCUPingAck::kTypeId);
  const auto presentAnswers = server.receivedWithId(MCUPresentAck::kTypeId);
  // The marker's answer comes last.
  ASSERT_EQ(pingAnswers.size(), 2u);
  EXPECT_EQ(pingAnswers[0].message->getSeq(), 71u);
  ASSERT_EQ(presentAnswers.size(), 1u);
  EXPECT_EQ(presentAnswers[0].message->getSeq(), 72u);
}

TEST_F(NetworkFilterReceiveTest, FirstPresenceNamesTheVideoParticipantAndAsksForItsVideoOnce) {
  present(true, {"A", "B"});
  ASSERT_TRUE(server.waitForId(MCUSetVideo::kTypeId));

  const auto events = listener.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Kind::UserStatus);
  EXPECT_EQ(events[0].name, "A");
  EXPECT_TRUE(events[0].flag);
  EXPECT_EQ(events[1].kind, Kind::UserStatus);
  EXPECT_EQ(events[1].name, "B");
  EXPECT_EQ(events[2].kind, Kind::ParticipantsChanged);
  EXPECT_EQ(filter.videoParticipantName(), "A");
  const auto table = filter.participants();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.at("A").present);
  EXPECT_TRUE(table.at("B").present);
  EXPECT_EQ(table.at("A").videoPort, NetworkFilter::Participant::kNoVideoPort);
  // Port 0, then the name as a string: its u32 length and its byte.
  const Bytes request = server.receivedWithId(MCUSetVideo::kTypeId)[0].bytes;
  EXPECT_EQ(Bytes(request.begin() + FakeMediaServer::kFirstField, request.end()), (Bytes{0, 1, 0, 0, 0, 'A'}));

  listener.clear();
  present(true, {"C"}, 71);
  present(true, {}, 72);
  drain();
  EXPECT_EQ(server.receivedWithId(MCUSetVideo::kTypeId).size(), 1u);
  EXPECT_EQ(filter.videoParticipantName(), "A");
  EXPECT_EQ(filter.participants().size(), 3u);
  EXPECT_EQ(listener.countOf(Kind::UserStatus), 1u);
  EXPECT_EQ(listener.countOf(Kind::ParticipantsChanged), 2u);
}

TEST_F(NetworkFilterReceiveTest, ParticipantMuteOfAnUnknownNameMakesAnAbsentUnmutedEntry) {
  present(true, {"A"});
  MCUMuteUser muteA("A", true);
  deliver(muteA, 90, MCUMuteUserAck::kTypeId);
  MCUMuteUser muteUnknown("nobody", true);
  deliver(muteUnknown, 91, MCUMuteUserAck::kTypeId);
  drain();

  const auto table = filter.participants();
  EXPECT_TRUE(table.at("A").muted);
  ASSERT_EQ(table.count("nobody"), 1u);
  EXPECT_FALSE(table.at("nobody").present);
  EXPECT_FALSE(table.at("nobody").muted);
  // One for the presence, one per mute.
  EXPECT_EQ(listener.countOf(Kind::ParticipantsChanged), 3u);
}

TEST_F(NetworkFilterReceiveTest, ImposedMuteIsToldToEveryHandlerAndChangesNothingHere) {
  RecordingFilterListener second;
  filter.AddEventHandler(&second);
  MCUMute mute(true);
  deliver(mute, 95, 15);
  drain();
  filter.RemoveEventHandler(&second);

  const auto imposed = listener.eventsOf(Kind::MuteImposed);
  ASSERT_EQ(imposed.size(), 1u);
  EXPECT_TRUE(imposed[0].flag);
  EXPECT_EQ(second.countOf(Kind::MuteImposed), 1u);
}

TEST_F(NetworkFilterReceiveTest, MuteControlAnswerSetsTheFlagAndMutesTheListedNamesOnlyWhenTrue) {
  present(true, {"A"});
  struct Case {
    const char* name;
    bool result;
    uint8_t flagAfter;
  };
  const Case cases[] = {{"refused", false, 0}, {"granted", true, 1}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // By value: the server's thread makes the answer.
    server.setAnswerer(MCUMuteEnableControl::kTypeId, [result = test.result](const MCUMsg& request) {
      return FakeMediaServer::flagAndNames(MCUMuteEnableControlAck::kTypeId, request.getSeq(), result, {"A", "B"});
    });
    auto request = std::make_shared<MCUMuteEnableControl>(true);
    filter.sendRequest(request, server.peerOf(FakeMediaServer::Public));
    ASSERT_EQ(request->getFuture().wait_for(testing_support::patience()), std::future_status::ready);
    EXPECT_NE(request->getAck(), nullptr);

    uint8_t flag = 9;
    filter.GetMuteControl(&flag);
    EXPECT_EQ(flag, test.flagAfter);
    const auto table = filter.participants();
    EXPECT_EQ(table.at("A").muted, test.result);
    // A name the table did not hold joins it absent, and so unmuted.
    EXPECT_EQ(table.count("B"), test.result ? 1u : 0u);
    if (test.result) {
      EXPECT_FALSE(table.at("B").muted);
    }
  }
}

TEST_F(NetworkFilterReceiveTest, UnmatchedDisconnectAnswerStillEndsTheDeclaredState) {
  declare({}, {});
  EXPECT_TRUE(filter.isStreamDeclared());
  MCUDisconnectAck answer;
  deliver(answer, 4242);
  EXPECT_TRUE(waitUntil([&] { return !filter.isStreamDeclared(); }));
}

class StreamDeclarationTest : public NetworkFilterReceiveTest {
 protected:
  Bytes audio = testing_support::flatten(testing_support::speexAudioType());
  Bytes video = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO));
};

TEST_F(StreamDeclarationTest, FirstDeclarationBuildsOneVideoPinAndTheAudioPinAndReportsTheirStreams) {
  declare(video, audio);

  EXPECT_TRUE(filter.isStreamDeclared());
  EXPECT_EQ(filter.GetPinCount(), 4);
  uint8_t videos = 0;
  filter.GetNumVideo(&videos);
  EXPECT_EQ(videos, 1);
  const auto audioStreams = listener.eventsOf(Kind::AudioStream);
  ASSERT_EQ(audioStreams.size(), 1u);
  EXPECT_EQ(audioStreams[0].wave, testing_support::speexWaveFormat());
  const auto videoStreams = listener.eventsOf(Kind::VideoStream);
  ASSERT_EQ(videoStreams.size(), 1u);
  EXPECT_EQ(videoStreams[0].port, 0);
  EXPECT_EQ(videoStreams[0].bitmap, testing_support::videoBitmapHeader());
  EXPECT_TRUE(server.receivedWithId(MCUDeclareStreamAck::kTypeId).back().bytes[FakeMediaServer::kFirstField]);
}

TEST_F(StreamDeclarationTest, OnlyAChangedReadableFormatRebuildsItsMediumsPins) {
  declare(video, audio, 80);
  Bytes cut = video;
  cut.resize(70);
  Bytes unreadable = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO2));
  boost::endian::store_little_s32(unreadable.data() + 64 + 72 + 4, 0);  // a width of 0
  const Bytes otherVideo = testing_support::flatten(
      testing_support::videoType(FORMAT_VIDEOINFO2, testing_support::videoBitmapHeader(64, 48)));
  struct Case {
    const char* name;
    Bytes video;
    Bytes audio;
    size_t newVideoStreams;
    bool logged;
  };
  const Case cases[] = {
      {"the same formats", video, audio, 0, false},
      {"no formats", {}, {}, 0, false},
      {"a video format cut short", cut, {}, 0, true},
      {"a video format with a width of 0", unreadable, audio, 0, true},
      {"another video format", otherVideo, audio, 1, false},
  };
  uint32_t seq = 81;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    listener.clear();
    declare(test.video, test.audio, seq++);
    EXPECT_EQ(listener.countOf(Kind::VideoStream), test.newVideoStreams);
    EXPECT_EQ(listener.countOf(Kind::AudioStream), 0u);
    EXPECT_EQ(filter.GetPinCount(), 4);
    EXPECT_EQ(log.countStartingWith("Declared video format ignored: "), test.logged ? 1u : 0u);
    EXPECT_TRUE(filter.isStreamDeclared());
  }
}

// Frames of the stream declared for a pin, sent by the server and delivered by the pins' threads.
class MediaReceiveTest : public StreamDeclarationTest {
 protected:
  void SetUp() override {
    StreamDeclarationTest::SetUp();
    declare(video, audio);
  }
};

TEST_F(MediaReceiveTest, FramesAreDeliveredByteForByteWithTheirFlags) {
  struct Case {
    const char* name;
    bool audio;
    FakeMediaServer::Media media;
    bool flag;  // speech or key frame, as delivered
  };
  const Case cases[] = {
      {"audio, version 1, nobody talking", true, {.version = 1, .number = 1, .payload = payloadBytes(40, 1)}, true},
      {"audio, version 0", true, {.version = 0, .number = 2, .payload = payloadBytes(33, 2), .talking = {0}}, true},
      {"video key frame, version 1",
       false,
       {.version = 1, .number = 5, .payload = payloadBytes(500, 3), .flags = 1},
       true},
      {"video, flag 1", false, {.version = 1, .number = 6, .payload = payloadBytes(20, 4), .flags = 2}, false},
      {"video, version 0 with flag 2",
       false,
       {.version = 0, .number = 7, .payload = payloadBytes(20, 5), .flags = 4},
       false},
      {"video key frame in fragments",
       false,
       {.version = 1, .number = 8, .payload = payloadBytes(3000, 6), .flags = 1},
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Kind kind = test.audio ? Kind::AudioBuffer : Kind::VideoBuffer;
    const size_t before = listener.countOf(kind);
    if (test.audio) {
      server.sendAudio(test.media, filterAddress);
    } else {
      server.sendVideo(test.media, filterAddress);
    }
    ASSERT_TRUE(listener.waitForCount(kind, before + 1));
    const FilterEvent delivered = listener.eventsOf(kind).back();
    EXPECT_EQ(delivered.bytes, test.media.payload);
    EXPECT_EQ(delivered.flag, test.flag);
    EXPECT_EQ(delivered.port, 0);
  }
}

TEST_F(MediaReceiveTest, TalkingFlagsFollowTheBitmapInNameOrderForPresentParticipantsOnly) {
  present(true, {"C", "A", "E", "B", "D", "F"});
  present(false, {"E"}, 71);
  // Present, in name order: A 0, B 1, C 2, D 3, F 4.
  struct Case {
    std::vector<uint32_t> talking;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{0, 2}, {"A", "C"}},
      {{1, 4, 5}, {"B", "F"}},
      {{}, {}},
  };
  for (const Case& test : cases) {
    const size_t changes = listener.countOf(Kind::ParticipantsChanged);
    const size_t frames = listener.countOf(Kind::AudioBuffer);
    server.sendAudio({.number = static_cast<uint32_t>(frames), .payload = payloadBytes(10, 1), .talking = test.talking},
                     filterAddress);
    ASSERT_TRUE(listener.waitForCount(Kind::AudioBuffer, frames + 1));
    EXPECT_EQ(listener.countOf(Kind::ParticipantsChanged), changes + 1);
    std::vector<std::string> talking;
    for (const auto& [name, participant] : filter.participants()) {
      if (participant.talking) talking.push_back(name);
    }
    EXPECT_EQ(talking, test.expected);
  }
}

TEST_F(MediaReceiveTest, OversizedFrameIsSkippedAndVideoOfAPortWithoutPinDropped) {
  const Bytes small = testing_support::flatten(
      testing_support::videoType(FORMAT_VIDEOINFO, testing_support::videoBitmapHeader(16, 16)));  // 768 bytes
  declare(small, {}, 81);
  LogCapture log;
  server.sendVideo({.number = 1, .payload = payloadBytes(1000, 1), .flags = 1}, filterAddress);
  server.sendVideo({.number = 2, .payload = payloadBytes(10, 2), .port = 3, .flags = 1}, filterAddress);
  server.sendVideo({.number = 3, .payload = payloadBytes(700, 3), .flags = 1}, filterAddress);

  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 1));
  EXPECT_EQ(listener.eventsOf(Kind::VideoBuffer)[0].bytes, payloadBytes(700, 3));
  EXPECT_TRUE(log.contains("Unable to fill video output buffer, video size 1004 and buffer size 768"));
}

TEST(NetworkFilterWithoutListenerTest, PinsBuiltWithoutListenerHaveNoSampleAndStopWhenAsked) {
  FakeMediaServer server;
  NetworkFilter filter(kRingSize, kRingSize);
  filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
  ASSERT_EQ(filter.StartListening(), S_OK);
  auto ping = std::make_shared<MCUPing>();
  filter.sendRequest(ping);
  ASSERT_EQ(ping->getFuture().wait_for(testing_support::patience()), std::future_status::ready);
  const ZenPeerAddress filterAddress = server.receivedWithId(MCUPing::kTypeId).back().sender;

  const Bytes audio = testing_support::flatten(testing_support::speexAudioType());
  const Bytes video = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO));
  MCUDeclareStream declaration(video.data(), static_cast<uint32_t>(video.size()), audio.data(),
                               static_cast<uint32_t>(audio.size()));
  server.sendMessage(declaration, filterAddress);
  ASSERT_TRUE(server.waitForId(MCUDeclareStreamAck::kTypeId));
  server.sendVideo({.number = 1, .payload = Bytes(10, 1), .flags = 1}, filterAddress);
  server.sendAudio({.number = 1, .payload = Bytes(10, 1)}, filterAddress);

  ASSERT_EQ(filter.GetPinCount(), 4);
  for (int32_t index : {2, 3}) {
    auto* pin = dynamic_cast<NetworkOutputPin*>(filter.GetPin(index));
    ASSERT_NE(pin, nullptr);
    EXPECT_FALSE(pin->hasSample());
  }
  // Destroying the filter deactivates the pins, whose threads must end.
}

}  // namespace
