// A whole consultation on loopback: the client's facade driven as the application drives it, against the session
// server, the media server and the whiteboard host.
#include "CMsgCreate.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgWbAttach.h"
#include "Consultation.h"
#include "ConsultationDoubles.h"
#include "InOrder.h"
#include "LogCapture.h"
#include "Md5.h"
#include "SyntheticAudio.h"
#include "SyntheticVideo.h"
#include "ToneMeasure.h"
#include "VisioClient.h"
#include "VisioClientError.h"
#include "VisioFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

using consultation::Consultation;
using consultation::ConsultationDoubles;
using consultation::ConsultationRecord;
using consultation::ConsultationRoad;
using consultation::ConsultationSetup;
using consultation::SyntheticAudio;
using consultation::SyntheticVideo;
using testing_support::inOrder;

constexpr double kPsnrFloor = 28;

template <class Message>
std::vector<std::shared_ptr<Message>> messagesOf(const ConsultationRecord& record) {
  std::vector<std::shared_ptr<Message>> found;
  for (const consultation::TakenMessage& taken : record.messages) {
    if (auto message = std::dynamic_pointer_cast<Message>(taken.message)) found.push_back(message);
  }
  return found;
}

std::string contentsOf(const ReceiveObjectWhiteboardMessage& message) {
  return {reinterpret_cast<const char*>(message.data.get()), message.size};
}

// The steps every road begins and ends with, and those of the consultation once a call is there.
const std::vector<std::string> kOpeningSteps{"init", "settings", "connect", "login", "getContacts"};
const std::vector<std::string> kConsultationSteps{
    "formats and rates", "setWhiteboardEnabled", "joinQZLib", "joinMCU", "joinWhiteboard", "media",
    "muted media",       "camera commands",      "sendImage", "hangUp",  "leaveMCU",       "leaveWhiteboard"};
const std::vector<std::string> kClosingSteps{"disconnect", "stopQZLib"};

std::vector<std::string> stepsOf(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> steps;
  for (const std::vector<std::string>& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

void expectNoErrorMessage(const ConsultationRecord& record) {
  const std::vector<uint32_t> types = record.messageTypes();
  EXPECT_EQ(std::count(types.begin(), types.end(), kErrorMessage), 0) << testing::PrintToString(types);
}

// The message that brought the call first; then the media server's declarations and presence in its order, the
// host's board (the image's progress before the image, then the document), its camera commands in its order, and
// the progress of the image sent; never an error.
void expectConsultationMessages(const ConsultationRecord& record, uint32_t callMessage) {
  expectNoErrorMessage(record);
  const std::vector<uint32_t> types = record.messageTypes();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), callMessage);
  EXPECT_TRUE(inOrder<uint32_t>(
      types, {callMessage, kAudioOutput, kVideoOutput, kUserStatus, kReceiveProgress, kReceiveImage, kReceivePdf,
              kCameraZoom, kCameraRotate, kCameraNoRotation, kCameraFlash, kCameraSwitch, kCameraPhoto, kSendProgress}))
      << testing::PrintToString(types);
  const auto users = messagesOf<UserStatusMessage>(record);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]->login, ConsultationDoubles::kPeer);
  EXPECT_TRUE(users[0]->present);
}

// The host's image and document reached the client whole, its photo request names its board, and the host saw the
// client's enter first and the image it sent.
void expectWhiteboardExchange(const ConsultationRecord& record, const ConsultationDoubles& doubles) {
  const auto images = messagesOf<ReceiveImageWhiteboardMessage>(record);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->size, doubles.imageBytes().size());
  EXPECT_EQ(platform::md5Hex(contentsOf(*images[0])), platform::md5Hex(doubles.imageBytes()));
  const auto documents = messagesOf<ReceivePdfWhiteboardMessage>(record);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0]->filename, "report.pdf");
  EXPECT_EQ(documents[0]->selectedPage, ConsultationDoubles::kPdfPage);
  EXPECT_EQ(platform::md5Hex(contentsOf(*documents[0])), platform::md5Hex(doubles.pdfBytes()));
  const auto photos = messagesOf<WhiteboardMessage>(record);
  EXPECT_TRUE(std::any_of(photos.begin(), photos.end(), [&](const auto& message) {
    return message->type == kCameraPhoto && message->wbId == doubles.hostBoard();
  }));

  ASSERT_GE(record.hostReport.size(), 2u);
  EXPECT_EQ(record.hostReport[0]["id"], CMsgServeurEnterSession::kId);
  EXPECT_EQ(record.hostReport[0]["whiteboard"], ConsultationDoubles::kSessionId);
  EXPECT_TRUE(std::any_of(record.hostReport.begin(), record.hostReport.end(), [&](const nlohmann::json& line) {
    return line["id"] == CMsgCreate::kId && line["md5"] == platform::md5Hex(doubles.sentImageBytes());
  }));
}

// Whether the host saw a board of the client announced: the caller makes one, the callee none.
bool hostSawAClientBoard(const ConsultationRecord& record) {
  return std::any_of(record.hostReport.begin(), record.hostReport.end(),
                     [](const nlohmann::json& line) { return line["id"] == CMsgWbAttach::kId; });
}

// A picture far from its source, told by where it came and whose scene it holds, with every picture's counter.
std::string describePicture(const std::vector<consultation::RenderedFrame>& frames, size_t index) {
  const consultation::RenderedFrame& picture = frames[index];
  std::ostringstream text;
  text << "frame " << *picture.counter << ", picture " << index + 1 << " of " << frames.size();
  if (picture.closestScene) {
    text << "; its scene is closest to frame " << picture.closestScene->counter << "'s, at " << std::fixed
         << std::setprecision(1) << picture.closestScene->psnr << " dB";
  }
  text << "; the counters read:";
  for (const consultation::RenderedFrame& frame : frames) {
    text << ' ' << (frame.counter ? std::to_string(*frame.counter) : "-");
  }
  return text.str();
}

// Video: the reflected pictures decoded whole in 24-bit R G B, their counters increasing and close to the source.
// Audio: more than a second of beeps back, none while muted. The media server's exchange in its order.
void expectMediaDecoded(const ConsultationRecord& record, const ConsultationDoubles& doubles) {
  EXPECT_GE(record.renderedFrames.size(), doubles.setup().picturesToRender);
  std::optional<uint16_t> previous;
  size_t readable = 0;
  for (size_t index = 0; index < record.renderedFrames.size(); ++index) {
    const consultation::RenderedFrame& frame = record.renderedFrames[index];
    EXPECT_EQ(frame.length, SyntheticVideo::kWidth * SyntheticVideo::kHeight * 3);
    if (!frame.counter) continue;
    ++readable;
    if (previous) {
      EXPECT_GT(*frame.counter, *previous);
    }
    previous = frame.counter;
    ASSERT_TRUE(frame.psnr);
    EXPECT_GE(*frame.psnr, kPsnrFloor) << describePicture(record.renderedFrames, index);
  }
  EXPECT_GE(readable, record.renderedFrames.size() / 2);
  EXPECT_EQ(record.frameLatencies().size(), readable);

  EXPECT_GE(record.renderedAudio.size(), Consultation::kSamplesToRender);
  EXPECT_GT(consultation::toneShare(record.renderedAudio, SyntheticAudio::kToneFrequency, SyntheticAudio::kSampleRate,
                                    SyntheticAudio::kChunkSamples),
            0.5);
  // Only what was decoded before the mute may still come: far less than the muted half second.
  EXPECT_LT(record.samplesWhileMuted, SyntheticAudio::kSampleRate * Consultation::kMutedFrames / 15 / 2);

  EXPECT_TRUE(
      inOrder<std::string>(record.mediaLog, {"authentify alice 0", "version 2", "declare", "declared", "mute control 1",
                                             "videos 1 1", "present peer", "set video 0 peer", "disconnect"}))
      << testing::PrintToString(record.mediaLog);
}

// None of the client's threads is left, and the facade went within the bound.
void expectCleanTeardown(const ConsultationRecord& record) {
  EXPECT_NE(std::find(record.threadsAtTeardown.begin(), record.threadsAtTeardown.end(), "NetworkFilter T"),
            record.threadsAtTeardown.end())
      << "the check sees the client's threads";
  EXPECT_EQ(record.threadsLeft, std::vector<std::string>{});
  EXPECT_LE(record.destroyTime, Consultation::kDestroyBound);
}

class ConsultationTest : public testing::Test {
 protected:
  // The facade of the consultation makes the real network filter.
  ConsultationTest() { VisioClient::setFilterFactory(nullptr); }

  static ConsultationSetup setupWith(bool dtls, ConsultationRoad road = ConsultationRoad::OutgoingCall) {
    ConsultationSetup setup;
    setup.road = road;
    setup.dtls = dtls;
    setup.whiteboardHost = WB_TEST_HOST;
    return setup;
  }
};

TEST_F(ConsultationTest, AWholeConsultationOverDtls) {
  ConsultationDoubles doubles(setupWith(true));
  const ConsultationRecord record = Consultation(doubles).run();

  ASSERT_EQ(record.failedStep, "");
  EXPECT_EQ(record.steps, stepsOf({kOpeningSteps, {"callUser", "message 4"}, kConsultationSteps, kClosingSteps}));
  expectConsultationMessages(record, kSessionReady);
  expectWhiteboardExchange(record, doubles);
  EXPECT_TRUE(hostSawAClientBoard(record));
  expectMediaDecoded(record, doubles);
  // The session server: login, create, join, exit and logout.
  EXPECT_TRUE(inOrder<uint8_t>(record.sessionCalls, {0, 20, 7, 8, 1})) << testing::PrintToString(record.sessionCalls);
  expectCleanTeardown(record);
}

// A media server without DTLS, with the client's fall-back setting on: the client falls back to plain UDP, with
// its warnings, and the media flow as before.
TEST_F(ConsultationTest, AMediaServerWithoutDtlsIsReachedInPlainUdpThroughTheFallBackSetting) {
  testing_support::LogCapture log;
  ConsultationSetup setup = setupWith(false);
  setup.plainUdpFallback = true;
  ConsultationDoubles doubles(setup);
  const ConsultationRecord record = Consultation(doubles).run();

  ASSERT_EQ(record.failedStep, "");
  expectNoErrorMessage(record);
  EXPECT_GE(record.renderedFrames.size(), doubles.setup().picturesToRender);
  EXPECT_GE(record.renderedAudio.size(), Consultation::kSamplesToRender);
  EXPECT_TRUE(inOrder<std::string>(record.mediaLog, {"authentify alice 0", "present peer", "disconnect"}))
      << testing::PrintToString(record.mediaLog);
  EXPECT_EQ(record.threadsLeft, std::vector<std::string>{});
  EXPECT_GE(log.countStartingWith("Plain UDP fall-back allowed by the settings"), 2u);
}

// By default the client refuses a media server that does not speak DTLS: the join fails with the reason, and the
// server never gets the authentication.
TEST_F(ConsultationTest, TheDefaultClientRefusesAMediaServerWithoutDtls) {
  ConsultationDoubles doubles(setupWith(false));
  const ConsultationRecord record = Consultation(doubles).run();

  EXPECT_EQ(record.failedStep, "joinMCU");
  const auto errors = messagesOf<ErrorMessage>(record);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front()->code, VISIO_ERROR_CONNECT);
  EXPECT_EQ(errors.front()->text, "Unable to connect: DTLS refused: no preamble came back");
  EXPECT_FALSE(inOrder<std::string>(record.mediaLog, {"authentify alice 0"})) << testing::PrintToString(record.mediaLog);
  EXPECT_EQ(record.threadsLeft, std::vector<std::string>{});
}

// An H.264 session runs the whole road; the client decodes no H.264 itself.
ConsultationRecord runH264Consultation(const ConsultationSetup& base, int32_t outputFormat, size_t pictures) {
  ConsultationSetup setup = base;
  setup.videoCodec = "H264";
  setup.videoOutputFormat = outputFormat;
  setup.picturesToRender = pictures;
  ConsultationDoubles doubles(setup);
  return Consultation(doubles).run();
}

// Format 20 hands the application the stream with start codes, its parameter sets and an IDR picture first.
TEST_F(ConsultationTest, AnH264SessionGivesTheStreamInFormat20) {
  const ConsultationRecord record = runH264Consultation(setupWith(true), visio_format::kAVC1, 20);
  ASSERT_EQ(record.failedStep, "");
  ASSERT_FALSE(record.renderedFrames.empty());
  const std::vector<uint8_t>& first = record.renderedFrames.front().nalTypes;
  // SPS and PPS lead; the encoder's SEI may come before the IDR slice, and no other slice does.
  ASSERT_GE(first.size(), 3u) << testing::PrintToString(first);
  EXPECT_EQ(first[0], 7) << testing::PrintToString(first);
  EXPECT_EQ(first[1], 8) << testing::PrintToString(first);
  EXPECT_TRUE(inOrder<uint8_t>(first, {7, 8, 5})) << testing::PrintToString(first);
  EXPECT_EQ(std::count(first.begin(), first.end(), 1), 0) << testing::PrintToString(first);
}

// Format 12 shows no picture of an H.264 session.
TEST_F(ConsultationTest, AnH264SessionShowsNoPictureInFormat12) {
  const ConsultationRecord record = runH264Consultation(setupWith(true), visio_format::kRGB24, 0);
  ASSERT_EQ(record.failedStep, "");
  EXPECT_TRUE(record.renderedFrames.empty());
}

// The peer calls: the session server announces the peer's session, the client rings with the caller's record, and
// the application joins the session it was invited to without creating one.
TEST_F(ConsultationTest, AnIncomingCallIsTakenAndJoined) {
  ConsultationDoubles doubles(setupWith(true, ConsultationRoad::IncomingCall));
  const ConsultationRecord record = Consultation(doubles).run();

  ASSERT_EQ(record.failedStep, "");
  EXPECT_EQ(record.steps,
            stepsOf({kOpeningSteps, {"session announced", "message 3"}, kConsultationSteps, kClosingSteps}));
  expectConsultationMessages(record, kIncomingCall);
  const auto callers = messagesOf<ContactMessage>(record);
  ASSERT_FALSE(callers.empty());
  EXPECT_EQ(callers.front()->type, kIncomingCall);
  EXPECT_EQ(callers.front()->contact.login, ConsultationDoubles::kPeer);
  const std::vector<uint32_t> types = record.messageTypes();
  EXPECT_EQ(std::count(types.begin(), types.end(), kSessionReady), 0) << testing::PrintToString(types);
  expectWhiteboardExchange(record, doubles);
  EXPECT_FALSE(hostSawAClientBoard(record));
  expectMediaDecoded(record, doubles);
  // The session server: login; the session's codecs, users and the caller's fresh profile for the ring; join;
  // exit and the status back to 0 of a callee; logout. Never a session created.
  EXPECT_TRUE(inOrder<uint8_t>(record.sessionCalls, {0, 2, 23, 28, 7, 8, 35, 1}))
      << testing::PrintToString(record.sessionCalls);
  EXPECT_EQ(std::count(record.sessionCalls.begin(), record.sessionCalls.end(), 20), 0)
      << testing::PrintToString(record.sessionCalls);
  expectCleanTeardown(record);
}

// The session server dies once the client has logged in: the loss is told once, a call is then refused without a
// client error, nothing reaches the server any more, and the client still goes down cleanly.
TEST_F(ConsultationTest, ALostSessionServerRefusesTheCallWithoutAnError) {
  ConsultationDoubles doubles(setupWith(true, ConsultationRoad::LostServer));
  const ConsultationRecord record = Consultation(doubles).run();

  ASSERT_EQ(record.failedStep, "");
  EXPECT_EQ(record.steps,
            stepsOf({kOpeningSteps, {"session server killed", "message 7", "callUser refused"}, kClosingSteps}));
  const std::vector<uint32_t> types = record.messageTypes();
  EXPECT_EQ(std::count(types.begin(), types.end(), kServerLost), 1) << testing::PrintToString(types);
  expectNoErrorMessage(record);
  EXPECT_GT(record.sessionCallsBeforeKill, 0u);
  EXPECT_EQ(record.sessionCalls.size(), record.sessionCallsBeforeKill) << testing::PrintToString(record.sessionCalls);
  expectCleanTeardown(record);
}

}  // namespace
