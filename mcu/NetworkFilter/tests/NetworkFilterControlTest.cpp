/*
 * Drives a NetworkFilter against a fake media server and checks both the messages it sends and
 * what it reports to a recording listener. The fixture connects the filter once per test, then its
 * helpers declare streams, grant video ports and announce participants, and wait for the effect
 * before they return. The cases cover the number of video pins, which participant is shown on
 * which port, mute control, the participant snapshot and event handlers. Messages and events
 * arrive asynchronously, so counts are taken before an action and waited for after it.
 * Table-driven tests keep one filter across their cases, so case order matters.
 */
#include "FakeClock.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "IEnumParticipants.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUMuteAll.h"
#include "MCUMuteEnableControl.h"
#include "MCUMuteEnableControlAck.h"
#include "MCUMuteUser.h"
#include "MCUMuteUserAck.h"
#include "MCUPresent.h"
#include "MCUSetNumVideos.h"
#include "MCUSetNumVideosAck.h"
#include "MCUSetVideo.h"
#include "MCUSetVideoAck.h"
#include "MCUUnsetVideo.h"
#include "MCUUnsetVideoAck.h"
#include "MCUVersion.h"
#include "MCUVersionAck.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "RecordingFilterListener.h"
#include "TestSupport.h"
#include "VideoOutputPin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::FilterEvent;
using testing_support::LogCapture;
using testing_support::payloadBytes;
using testing_support::RecordingFilterListener;
using testing_support::waitUntil;
using testing_support::withTimePassing;
using Kind = FilterEvent::Kind;
using Bytes = std::vector<uint8_t>;

using testing_support::kRingSize;

// The granted number is fixed when the answerer is made and does not depend on what the request
// asks for, which lets a test grant more or fewer videos than were asked.
FakeMediaServer::Answerer answerNumber(uint16_t videos) {
  return FakeMediaServer::answerWith(MCUSetNumVideosAck::kTypeId, FakeMediaServer::u16Bytes(videos));
}

// The answer's payload is a single byte, 1 for true and 0 for false, so the same helper serves the
// acks of both set video and unset video.
FakeMediaServer::Answerer answerResult(uint32_t answerId, bool result) {
  return FakeMediaServer::answerWith(answerId, {result ? uint8_t{1} : uint8_t{0}});
}

// A null message means no answer, so the request stays pending until the filter gives it up or the
// test sends an ack by hand.
FakeMediaServer::Answerer never() {
  return [](const MCUMsg&) { return nullptr; };
}

// A filter connected in server mode to the fake server (protocol version 2), reporting to a recording listener
// that is also its event handler, with a fake clock to give requests up.
class NetworkFilterControlTest : public testing::Test {
 protected:
  // The order matters: the listener and handler are attached before any traffic, and the version
  // answer is installed before Connect, which sends the request it answers. The sender of the last
  // authentication message is kept as the address to which the tests send their own server
  // messages.
  void SetUp() override {
    filter.setListener(&listener);
    filter.AddEventHandler(&listener);
    filter.UseMCU(true);
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    ASSERT_EQ(filter.StartListening(), S_OK);
    server.setAnswerer(MCUVersion::kTypeId,
                       FakeMediaServer::answerWith(MCUVersionAck::kTypeId, FakeMediaServer::u16Bytes(2)));
    ASSERT_EQ(filter.Connect(), S_OK);
    filterAddress = server.receivedWithId(MCUAuthentify::kTypeId).back().sender;
  }

  // Detaches the listener from both roles while the filter is still alive, so that nothing is
  // reported to it during destruction.
  void TearDown() override {
    filter.setListener(nullptr);
    filter.RemoveEventHandler(&listener);
  }

  // Returns once the ack bearing this declaration's own sequence number has arrived, so callers
  // can read the rebuilt pins straight away. An empty audio vector gives a declaration with an
  // audio size of 0. A failed wait ends this helper but not the calling test, as with any fatal
  // assertion in a helper.
  void declareVideo(const Bytes& video, const Bytes& audio = {}) {
    MCUDeclareStream declaration(video.data(), static_cast<uint32_t>(video.size()), audio.data(),
                                 static_cast<uint32_t>(audio.size()));
    declaration.setSeq(++seq);
    server.sendMessage(declaration, filterAddress);
    ASSERT_TRUE(waitUntil([&] { return !server.receivedWithId(MCUDeclareStreamAck::kTypeId, seq).empty(); }));
  }

  // Asks for exactly what the server will grant, so neither side limits the other. The answerer
  // stays installed afterwards and gives the same number to later requests until it is replaced.
  void setNumVideo(uint16_t granted) {
    server.setAnswerer(MCUSetNumVideos::kTypeId, answerNumber(granted));
    ASSERT_EQ(filter.SetNumVideo(granted), S_OK);
  }

  // Each presence ends with one call of the handlers.
  void present(bool isPresent, const MCUNameList& names) {
    // Taken before sending, because the handlers may run before the wait below begins; a count
    // read later could already include this presence and the wait would then time out.
    const size_t changes = listener.countOf(Kind::ParticipantsChanged);
    std::shared_ptr<MCUMsg> message = FakeMediaServer::flagAndNames(MCUPresent::kTypeId, ++seq, isPresent, names);
    server.sendMessage(*message, filterAddress);
    ASSERT_TRUE(listener.waitForCount(Kind::ParticipantsChanged, changes + 1));
  }

  // The video output pins, in port order.
  std::vector<VideoOutputPin*> videoPins() {
    std::vector<VideoOutputPin*> pins;
    // The search begins at index 2, and the cast drops pins of other types, so the position in the
    // result can be compared with the port number.
    for (int32_t index = 2; index < filter.GetPinCount(); ++index) {
      if (auto* pin = dynamic_cast<VideoOutputPin*>(filter.GetPin(index))) pins.push_back(pin);
    }
    return pins;
  }

  // Ports appear in the order the streams were reported since the last clear of the listener, with
  // repeats kept, so comparing the whole vector also catches a pin that reports twice.
  std::vector<uint8_t> videoStreamPorts() {
    std::vector<uint8_t> ports;
    for (const FilterEvent& event : listener.eventsOf(Kind::VideoStream)) ports.push_back(event.port);
    return ports;
  }

  // Members are destroyed in reverse order, so the filter goes before the listener, the server and
  // the clock it works with. Keep the filter declared after them.
  testing_support::ScopedFakeClock clock;
  FakeMediaServer server;
  RecordingFilterListener listener;
  NetworkFilter filter{kRingSize, kRingSize};
  ZenPeerAddress filterAddress;
  // Incremented before use, so the first message carries 60001 and each later one its own number,
  // which lets an ack be matched to its declaration.
  uint32_t seq = 60000;
  const Bytes video = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO));
};

TEST(NetworkFilterNumberOfVideosTest, WithoutAServerConnectionNothingIsAsked) {
  struct Case {
    const char* name;
    bool serverMode;
  };
  for (const Case& test : {Case{"peer mode", false}, Case{"server mode, not connected", true}}) {
    SCOPED_TRACE(test.name);
    FakeMediaServer server;
    NetworkFilter filter(kRingSize, kRingSize);
    filter.UseMCU(test.serverMode);
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    ASSERT_EQ(filter.StartListening(), S_OK);
    EXPECT_EQ(filter.SetNumVideo(4), S_OK);
    // Every request is registered before it leaves.
    EXPECT_EQ(filter.pendingRequestCount(), 0u);
    // Starts at a value the filter should not report, so the 0 expected below proves that
    // GetNumVideo wrote it.
    uint8_t videos = 9;
    filter.GetNumVideo(&videos);
    EXPECT_EQ(videos, 0);
  }
}

// The pin count is the smallest of asked, granted and 4: asking 3 and getting 1 gives 1, asking 2
// and getting 3 gives 2, and asking 8 and getting 6 gives 4.
TEST_F(NetworkFilterControlTest, GrantedNumberOfVideosSetsThePinsClampedToTheAskedNumberAndToFour) {
  declareVideo(video);
  ASSERT_EQ(videoPins().size(), 1u);
  struct Case {
    const char* name;
    uint16_t asked;
    uint16_t granted;
    size_t pins;
  };
  const Case cases[] = {
      {"as asked", 2, 2, 2}, {"fewer than asked", 3, 1, 1}, {"more than asked", 2, 3, 2}, {"more than four", 8, 6, 4},
      {"none", 2, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Pins carry over from case to case, starting with the one made by the declaration: 1, 2, 1,
    // 2, 4, 0. The ports expected to report are those from this count up to the new one, so going
    // from 2 to 4 reports ports 2 and 3, while shrinking reports none.
    const size_t before = videoPins().size();
    listener.clear();
    server.setAnswerer(MCUSetNumVideos::kTypeId, answerNumber(test.granted));

    EXPECT_EQ(filter.SetNumVideo(test.asked), S_OK);

    const Bytes request = server.receivedWithId(MCUSetNumVideos::kTypeId).back().bytes;
    ASSERT_EQ(request.size(), FakeMediaServer::kFirstField + 2);
    EXPECT_EQ(request[FakeMediaServer::kFirstField], test.asked);
    uint8_t videos = 9;
    filter.GetNumVideo(&videos);
    EXPECT_EQ(videos, test.pins);
    const std::vector<VideoOutputPin*> pins = videoPins();
    ASSERT_EQ(pins.size(), test.pins);
    for (size_t port = 0; port < pins.size(); ++port) EXPECT_EQ(pins[port]->getPort(), port);
    // Only the new pins report their stream.
    std::vector<uint8_t> added;
    for (size_t port = before; port < test.pins; ++port) added.push_back(static_cast<uint8_t>(port));
    EXPECT_EQ(videoStreamPorts(), added);
  }

  LogCapture log;
  // The last case left no pins, so even port 0 is out of range, and the call fails before a
  // request is sent.
  EXPECT_EQ(filter.SetVideo(0, "A"), E_FAIL);
  EXPECT_TRUE(log.contains("NetworkFilter::SetVideo error 0 >= 0"));
  EXPECT_TRUE(server.receivedWithId(MCUSetVideo::kTypeId).empty());
}

TEST_F(NetworkFilterControlTest, NumberOfVideosGivenUpFailsAndKeepsThePins) {
  declareVideo(video);
  server.setAnswerer(MCUSetNumVideos::kTypeId, never());
  LogCapture log;

  // The call blocks until its request is answered or given up, so the fake clock has to advance
  // while it runs.
  EXPECT_EQ(withTimePassing(*clock, [&] { return filter.SetNumVideo(3); }), E_FAIL);

  EXPECT_TRUE(log.contains("Exception while setting videos number: ack canceled"));
  EXPECT_EQ(videoPins().size(), 1u);
  // Waits for the fourth sending, as the last one may still be on its way when the call returns;
  // the next line then checks that there were no more than four.
  EXPECT_TRUE(server.waitForId(MCUSetNumVideos::kTypeId, 4));
  EXPECT_EQ(server.receivedWithId(MCUSetNumVideos::kTypeId).size(), 4u);
}

TEST_F(NetworkFilterControlTest, PinsMadeWithoutAFormatDropVideoUntilADeclarationRebuildsThem) {
  // No declaration has been made yet, so the pins exist but have no format, and no stream is
  // reported for them.
  setNumVideo(2);
  ASSERT_EQ(videoPins().size(), 2u);
  EXPECT_EQ(listener.countOf(Kind::VideoStream), 0u);
  // Both frames are key frames, so a missing key frame cannot be why they are dropped. Each
  // payload has its own seed, so a late delivery could be told from the frame sent after the
  // declaration.
  server.sendVideo({.number = 1, .payload = payloadBytes(50, 1), .port = 0, .flags = 1}, filterAddress);
  server.sendVideo({.number = 1, .payload = payloadBytes(50, 2), .port = 1, .flags = 1}, filterAddress);

  declareVideo(video);
  ASSERT_EQ(videoPins().size(), 2u);
  EXPECT_EQ(videoStreamPorts(), (std::vector<uint8_t>{0, 1}));
  server.sendVideo({.number = 2, .payload = payloadBytes(60, 3), .port = 1, .flags = 1}, filterAddress);
  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 1));
  // What came before the declaration was dropped, not delivered late.
  const auto frames = listener.eventsOf(Kind::VideoBuffer);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].port, 1);
  EXPECT_EQ(frames[0].bytes, payloadBytes(60, 3));
}

TEST_F(NetworkFilterControlTest, NewVideoDeclarationReplacesAllFourPins) {
  declareVideo(video);
  setNumVideo(4);
  ASSERT_EQ(videoPins().size(), 4u);
  listener.clear();
  // A bitmap header unlike the fixture's default lets the check below tell that each pin took its
  // format from the second declaration.
  const auto header = testing_support::videoBitmapHeader(64, 48);

  declareVideo(testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO, header)));

  EXPECT_EQ(videoStreamPorts(), (std::vector<uint8_t>{0, 1, 2, 3}));
  for (const FilterEvent& event : listener.eventsOf(Kind::VideoStream)) EXPECT_EQ(event.bitmap, header);
  EXPECT_EQ(videoPins().size(), 4u);
  uint8_t videos = 0;
  filter.GetNumVideo(&videos);
  EXPECT_EQ(videos, 4);
}

// Two video ports with a stream, participants A and B, and A shown on port 1.
class VideoAssignmentTest : public NetworkFilterControlTest {
 protected:
  void SetUp() override {
    NetworkFilterControlTest::SetUp();
    declareVideo(video);
    setNumVideo(2);
    present(true, {"A", "B"});
    // The first presence asks for its first name's video on port 0 itself.
    ASSERT_TRUE(server.waitForId(MCUSetVideo::kTypeId));
    // Installed once the presence's own request has arrived, so that request cannot reach the
    // server after this. The accepted call then moves A to port 1 in the participant table, the
    // starting point of the tests below.
    server.setAnswerer(MCUSetVideo::kTypeId, answerResult(MCUSetVideoAck::kTypeId, true));
    ASSERT_EQ(filter.SetVideo(1, "A"), S_OK);
    ASSERT_EQ(filter.participants().at("A").videoPort, 1);
  }

  // Whether the port's pin waits for a key frame: a key frame, then the next number without one, then a key frame
  // that shows the one before was handled.
  bool waitsForKeyFrame(uint32_t number, uint8_t port = 1) {
    const size_t before = listener.countOf(Kind::VideoBuffer);
    server.sendVideo({.number = number + 1, .payload = payloadBytes(20, 1), .port = port, .flags = 0}, filterAddress);
    server.sendVideo({.number = number + 2, .payload = payloadBytes(20, 2), .port = port, .flags = 1}, filterAddress);
    EXPECT_TRUE(listener.waitFor([&](const std::vector<FilterEvent>& events) {
      return !events.empty() && events.back().kind == Kind::VideoBuffer && events.back().bytes == payloadBytes(20, 2);
    }));
    return listener.countOf(Kind::VideoBuffer) == before + 1;
  }

  // Brings the pin to a known state in which it has handed on a key frame and accepts the frames
  // that follow, so a later wait must come from the action under test.
  void showKeyFrame(uint32_t number, uint8_t port = 1) {
    const size_t before = listener.countOf(Kind::VideoBuffer);
    server.sendVideo({.number = number, .payload = payloadBytes(30, 9), .port = port, .flags = 1}, filterAddress);
    ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, before + 1));
  }
};

TEST_F(VideoAssignmentTest, SetVideoAnsweredTrueMovesThePortAndResynchronisesItsPin) {
  struct Case {
    const char* name;
    bool result;
    std::string videoParticipant;
    uint8_t portOfA;
    uint8_t portOfB;
  };
  // The refused case runs first because it must leave A on port 1, which is also where the
  // accepted case starts.
  const Case cases[] = {
      {"answered false", false, "A", 1, NetworkFilter::Participant::kNoVideoPort},
      {"answered true", true, "B", NetworkFilter::Participant::kNoVideoPort, 1},
  };
  uint32_t number = 100;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    showKeyFrame(number);
    server.setAnswerer(MCUSetVideo::kTypeId, answerResult(MCUSetVideoAck::kTypeId, test.result));
    const size_t changes = listener.countOf(Kind::ParticipantsChanged);

    EXPECT_EQ(filter.SelectVideo(1, "B"), S_OK);

    const Bytes request = server.receivedWithId(MCUSetVideo::kTypeId).back().bytes;
    // The fields are port 1, the name's length of 1 in four bytes with the low byte first, and
    // then the name itself.
    EXPECT_EQ(Bytes(request.begin() + FakeMediaServer::kFirstField, request.end()), (Bytes{1, 1, 0, 0, 0, 'B'}));
    EXPECT_EQ(filter.videoParticipantName(), test.videoParticipant);
    const auto table = filter.participants();
    EXPECT_EQ(table.at("A").videoPort, test.portOfA);
    EXPECT_EQ(table.at("B").videoPort, test.portOfB);
    // Read without waiting, so the handlers must have been called by the time SelectVideo returns.
    // A refusal changes nothing in the table and calls none.
    EXPECT_EQ(listener.countOf(Kind::ParticipantsChanged), changes + (test.result ? 1 : 0));
    EXPECT_EQ(waitsForKeyFrame(number), test.result);
    // Each round uses three frame numbers, one in showKeyFrame and two in waitsForKeyFrame, so the
    // next round continues without a gap.
    number += 3;
  }
}

// The application asks again for the participant a presence already asked for: the frames after the key frame
// handed on must not be refused until the next one.
TEST_F(VideoAssignmentTest, SetVideoResynchronisesThePinOnlyWhenThePortsParticipantChanges) {
  struct Case {
    const char* name;
    std::function<void()> before;
    uint8_t port;
    const char* participant;
    bool resyncs;
  };
  const auto nothing = [] {};
  // The cases build on each other. In the first, A moves from port 1 to port 0 in the table, yet
  // port 0 does not resynchronise because it was already asked for A. The third puts B on port 1,
  // and the last two ask for B there again: an unset, or B leaving, makes the port forget its
  // participant, so the same name counts as a change.
  const Case cases[] = {
      {"the participant the presence asked for", nothing, 0, "A", false},
      {"the participant a set video asked for", nothing, 1, "A", false},
      {"another participant", nothing, 1, "B", true},
      {"after an unset",
       [this] {
         server.setAnswerer(MCUUnsetVideo::kTypeId, answerResult(MCUUnsetVideoAck::kTypeId, true));
         ASSERT_EQ(filter.UnsetVideo(1), S_OK);
       },
       1, "B", true},
      {"after its participant left and came back",
       [this] {
         present(false, {"B"});
         present(true, {"B"});
       },
       1, "B", true},
  };
  server.setAnswerer(MCUSetVideo::kTypeId, answerResult(MCUSetVideoAck::kTypeId, true));
  uint32_t number = 100;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test.before();
    // Comes after the preparation, since an unset itself leaves the pin waiting for a key frame.
    // This frame ends that wait, so one seen afterwards is due to SetVideo.
    showKeyFrame(number, test.port);

    EXPECT_EQ(filter.SetVideo(test.port, test.participant), S_OK);

    EXPECT_EQ(filter.participants().at(test.participant).videoPort, test.port);
    EXPECT_EQ(waitsForKeyFrame(number, test.port), test.resyncs);
    number += 3;
  }
}

TEST_F(VideoAssignmentTest, UnsetVideoAnsweredTrueLeavesThePortToNobodyAndKeepsTheVideoParticipant) {
  uint32_t number = 100;
  for (bool result : {false, true}) {
    SCOPED_TRACE(result);
    showKeyFrame(number);
    server.setAnswerer(MCUUnsetVideo::kTypeId, answerResult(MCUUnsetVideoAck::kTypeId, result));

    // S_OK means that the server answered, not that it agreed; a refusal shows only in the
    // unchanged table and pin.
    EXPECT_EQ(filter.UnsetVideo(1), S_OK);

    EXPECT_EQ(server.receivedWithId(MCUUnsetVideo::kTypeId).back().bytes[FakeMediaServer::kFirstField], 1);
    EXPECT_EQ(filter.participants().at("A").videoPort, result ? NetworkFilter::Participant::kNoVideoPort : 1);
    // Unsetting the port clears A's port in the table but not the name of the video participant,
    // which stays A in both rounds.
    EXPECT_EQ(filter.videoParticipantName(), "A");
    EXPECT_EQ(waitsForKeyFrame(number), result);
    number += 3;
  }
}

TEST_F(VideoAssignmentTest, PortsWithoutPinAndRequestsGivenUpFail) {
  struct Case {
    const char* name;
    std::function<ResultCode(NetworkFilter&)> call;
    const char* logged;
  };
  // The fixture has two pins, so port 2 is the first one out of range and is refused at once. The
  // other two calls use valid ports and fail only after their request has gone unanswered.
  const Case cases[] = {
      {"set video on port 2", [](NetworkFilter& f) { return f.SetVideo(2, "B"); },
       "NetworkFilter::SetVideo error 2 >= 2"},
      {"unset video on port 2", [](NetworkFilter& f) { return f.UnsetVideo(2); },
       "Video port greater than video output pins"},
      {"set video given up", [](NetworkFilter& f) { return f.SetVideo(0, "B"); },
       "Exception while setting video: ack canceled"},
      {"unset video given up", [](NetworkFilter& f) { return f.UnsetVideo(1); },
       "Exception while unsetting video: ack canceled"},
  };
  server.setAnswerer(MCUSetVideo::kTypeId, never());
  server.setAnswerer(MCUUnsetVideo::kTypeId, never());
  const auto before = filter.participants();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    EXPECT_EQ(withTimePassing(*clock, [&] { return test.call(filter); }), E_FAIL);
    EXPECT_TRUE(log.contains(test.logged));
  }
  EXPECT_EQ(filter.participants().at("A").videoPort, 1);
  EXPECT_EQ(filter.videoParticipantName(), "A");
  // Only the given-up requests were sent, each four times.
  EXPECT_TRUE(server.waitForId(MCUUnsetVideo::kTypeId, 4));
  EXPECT_EQ(server.receivedWithId(MCUUnsetVideo::kTypeId).size(), 4u);
}

TEST_F(VideoAssignmentTest, ParticipantNameOfAPortIsCutToTheCapacityAndAlwaysTerminated) {
  // Bernadette is in no presence sent here; the accepted request is enough to give port 0 its
  // name.
  ASSERT_EQ(filter.SetVideo(0, "Bernadette"), S_OK);
  struct Case {
    uint8_t port;
    size_t capacity;
    ResultCode result;
    std::string text;
  };
  // The capacity includes the terminator, so 4 leaves room for three letters, "Ber". Cutting a
  // name still counts as S_OK. A port without a pin gives S_FALSE and leaves the buffer as it was.
  const Case cases[] = {
      {0, 32, S_OK, "Bernadette"},     {0, 4, S_OK, "Ber"}, {1, 32, S_OK, "A"}, {2, 32, S_FALSE, "untouched"},
      {255, 32, S_FALSE, "untouched"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.port) + " " + std::to_string(test.capacity));
    char buffer[32] = "untouched";
    EXPECT_EQ(filter.GetParticipantName(test.port, buffer, test.capacity), test.result);
    EXPECT_EQ(std::string(buffer), test.text);
  }
}

// This filter has never connected, so its protocol version is still 0. The call fails at once
// instead of leaving a request pending.
TEST(NetworkFilterMuteControlTest, RefusedWithAServerOfProtocolVersion0) {
  NetworkFilter filter(kRingSize, kRingSize);
  LogCapture log;
  EXPECT_EQ(filter.EnableMuteControl(true), E_FAIL);
  EXPECT_TRUE(log.contains("Mute control not supported with protocole version 0"));
  EXPECT_EQ(filter.pendingRequestCount(), 0u);
}

TEST_F(NetworkFilterControlTest, MutingOthersNeedsAPositiveAnswerToMuteControl) {
  struct Case {
    const char* name;
    bool answer;
    ResultCode muting;
  };
  const Case cases[] = {{"refused", false, E_FAIL}, {"granted", true, S_OK}};
  // The server stays silent so that the test can send the ack itself and look at the filter
  // between the request and its answer.
  server.setAnswerer(MCUMuteEnableControl::kTypeId, never());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t asked = server.receivedWithId(MCUMuteEnableControl::kTypeId).size();
    // Returns S_OK as soon as the request is under way, without waiting for the answer, unlike the
    // video requests.
    EXPECT_EQ(filter.EnableMuteControl(true), S_OK);
    ASSERT_TRUE(server.waitForId(MCUMuteEnableControl::kTypeId, asked + 1));
    {
      LogCapture log;
      // Asking for mute control does not grant it: until the ack is handled both calls fail, and
      // each logs its refusal, hence the count of 2.
      EXPECT_EQ(filter.MuteUser("A", true), E_FAIL);
      EXPECT_EQ(filter.MuteAll(true), E_FAIL);
      EXPECT_EQ(log.count("Mute control not enabled"), 2u);
    }

    const uint32_t requestSeq = server.receivedWithId(MCUMuteEnableControl::kTypeId).back().message->getSeq();
    server.sendMessage(*FakeMediaServer::flagAndNames(MCUMuteEnableControlAck::kTypeId, requestSeq, test.answer, {}),
                       filterAddress);
    // The ack carries the request's sequence number, which ends the pending request. The count
    // falling to 0 shows that the filter has handled the answer, so the calls below see its
    // result.
    ASSERT_TRUE(waitUntil([&] { return filter.pendingRequestCount() == 0; }));

    EXPECT_EQ(filter.MuteUser("A", true), test.muting);
    EXPECT_EQ(filter.MuteAll(false), test.muting);
  }
  // MuteAll is the last message of the granted case. The refused case must have sent nothing, so
  // exactly one message of each kind is expected, with the MuteAll flag 0 for false.
  ASSERT_TRUE(server.waitForId(MCUMuteAll::kTypeId));
  const auto muteUser = server.receivedWithId(MCUMuteUser::kTypeId);
  ASSERT_EQ(muteUser.size(), 1u);
  const auto& request = static_cast<const MCUMuteUser&>(*muteUser[0].message);
  EXPECT_EQ(request.getUser(), "A");
  EXPECT_TRUE(request.getMute());
  EXPECT_EQ(server.receivedWithId(MCUMuteAll::kTypeId).size(), 1u);
  EXPECT_EQ(server.receivedWithId(MCUMuteAll::kTypeId)[0].bytes[FakeMediaServer::kFirstField], 0);
}

TEST_F(NetworkFilterControlTest, ParticipantSnapshotGivesEachStateInNameOrder) {
  // The audio type is declared as well because the talking states further down arrive with an
  // audio packet, which is awaited as an audio buffer.
  declareVideo(video, testing_support::flatten(testing_support::speexAudioType()));
  present(true, {"D", "B", "A", "C", "E"});
  present(false, {"E"});
  for (const char* name : {"B", "D"}) {
    MCUMuteUser mute(name, true);
    mute.setSeq(++seq);
    server.sendMessage(mute, filterAddress);
  }
  // Both acks must be in before the audio is sent, so that B and D are already muted when D is
  // reported as talking.
  ASSERT_TRUE(server.waitForId(MCUMuteUserAck::kTypeId, 2));
  // Present in name order: A 0, B 1, C 2, D 3; D is muted and talking.
  server.sendAudio({.number = 1, .payload = payloadBytes(10, 1), .talking = {2, 3}}, filterAddress);
  ASSERT_TRUE(listener.waitForCount(Kind::AudioBuffer, 1));

  IEnumParticipants* participants = nullptr;
  ASSERT_EQ(filter.EnumParticipants(&participants), S_OK);
  ASSERT_NE(participants, nullptr);
  present(true, {"F"});  // after the snapshot

  uint8_t count = 0;
  participants->GetCount(&count);
  EXPECT_EQ(count, 5);
  // Being present gives 1, talking as well gives 3, and muted gives 5. D is muted and talking but
  // shows 5, so muting hides the talking state. E has left and stays in the list with 0, while F
  // came after the snapshot and is missing.
  const std::vector<std::pair<std::string, int32_t>> expected = {{"A", 1}, {"B", 5}, {"C", 3}, {"D", 5}, {"E", 0}};
  // The second pass shows that Reset returns to the first entry and that the later presence has
  // not altered the snapshot.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::pair<std::string, int32_t>> seen;
    char name[16];
    int32_t state = -1;
    while (participants->Next(name, sizeof name, &state) == S_OK) seen.emplace_back(name, state);
    EXPECT_EQ(seen, expected);
    std::strcpy(name, "untouched");
    EXPECT_EQ(participants->Next(name, sizeof name, &state), S_FALSE);
    EXPECT_EQ(std::string(name), "untouched");
    participants->Reset();
  }
  // A capacity of 1 holds just the terminator. Next still succeeds, writes the state and moves on;
  // after the Reset this entry is A, hence the state 1.
  char cut[1] = {'x'};
  int32_t state = -1;
  EXPECT_EQ(participants->Next(cut, sizeof cut, &state), S_OK);
  EXPECT_EQ(cut[0], '\0');
  EXPECT_EQ(state, 1);
  // EnumParticipants hands the caller one reference, and a result of 0 shows it was the last.
  EXPECT_EQ(participants->Release(), 0);
}

TEST_F(NetworkFilterControlTest, HandlerAddedTwiceIsCalledTwiceAndRemovedByOneCall) {
  RecordingFilterListener second;
  filter.AddEventHandler(&second);
  filter.AddEventHandler(&second);
  present(true, {"A"});
  // The handlers are called in the order they were added, the fixture's listener first.
  ASSERT_TRUE(second.waitForCount(Kind::ParticipantsChanged, 2));

  // One call drops both registrations, so the count stays at the 2 reached with the first
  // presence.
  filter.RemoveEventHandler(&second);
  present(true, {"B"});
  EXPECT_EQ(second.countOf(Kind::ParticipantsChanged), 2u);
}

}  // namespace
