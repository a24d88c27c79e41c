#include "BitmapHeader.h"
#include "FakeNetworkFilter.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "VideoTestFrames.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "WaveFormat.h"
#include "XVidCodec.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::LogCapture;
using testing_support::waitUntil;
using video_test_frames::Bytes;
using video_test_frames::yv12Frame;

using video_test_frames::kHeight;
using video_test_frames::kWidth;

constexpr uint32_t fourccOf(const char (&text)[5]) {
  return uint32_t{static_cast<uint8_t>(text[0])} | uint32_t{static_cast<uint8_t>(text[1])} << 8 |
         uint32_t{static_cast<uint8_t>(text[2])} << 16 | uint32_t{static_cast<uint8_t>(text[3])} << 24;
}

std::vector<uint32_t> errorCodes(VisioClientPrivate& core) {
  std::vector<uint32_t> codes;
  while (const auto message = core.popMessage()) {
    if (const auto error = std::dynamic_pointer_cast<ErrorMessage>(message)) codes.push_back(error->code);
  }
  return codes;
}

std::vector<std::shared_ptr<VisioMessage>> messages(VisioClientPrivate& core) {
  std::vector<std::shared_ptr<VisioMessage>> all;
  while (auto message = core.popMessage()) all.push_back(std::move(message));
  return all;
}

bool mediaThreadRuns() {
  for (const std::string& name : testing_support::threadNames()) {
    for (const char* prefix : {"Send", "Compress", "Uncompress"}) {
      if (name.rfind(prefix, 0) == 0) return true;
    }
  }
  return false;
}

// A core with a session's media properties (XviD at 15 fps, Speex at 16 kHz) and a fake filter.
class MediaJoinTest : public ::testing::Test {
 protected:
  MediaJoinTest() {
    auto made = std::make_unique<FakeNetworkFilter>();
    filter = made.get();
    core = std::make_unique<VisioClientPrivate>(std::move(made));
    setSession(visio_format::kXviD, 15, 16000);
    core->setVideoInputFormat(visio_format::kYV12);
    core->setVideoOutputFormat(visio_format::kRGB24);
    core->setAudioInputFormat(visio_format::kPcm);
    core->setAudioOutputFormat(visio_format::kPcm);
  }
  ~MediaJoinTest() override { core->leaveMCU(); }

  void setSession(uint32_t videoFormat, uint32_t frameRate, uint32_t samplingRate, uint32_t keyFrameInterval = 4) {
    VisioVideoProperties video;
    video.width = kWidth;
    video.height = kHeight;
    video.frameRate = frameRate;
    video.bitRateKbps = 256;
    video.keyFrameInterval = keyFrameInterval;
    video.codecName = videoFormat == visio_format::kXviD ? "XviD" : "x264";
    VisioAudioProperties audio;
    audio.samplingRate = samplingRate;
    audio.bitsPerSample = 16;
    audio.bitRateKbps = 24000;
    audio.codecName = "Speex";
    core->setSessionProperties(video, audio, videoFormat, visio_format::kSpeex);
  }

  bool setUpBoth() { return core->setupVideo() && core->setupAudio(); }

  // The calls made since the mark, by name.
  std::vector<std::string> callsSince(size_t mark) const {
    const std::vector<std::string> names = filter->callNames();
    return {names.begin() + static_cast<std::ptrdiff_t>(std::min(mark, names.size())), names.end()};
  }

  std::vector<FakeFilterCall> callsNamed(const std::string& name) const {
    std::vector<FakeFilterCall> found;
    for (const FakeFilterCall& call : filter->calls()) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }

  bool connect(bool relay) {
    return core->startMediaConnection(ZenInet("192.0.2.7"), 5000, ZenInet("10.1.2.3"), 5001, relay);
  }

  FakeNetworkFilter* filter = nullptr;
  std::unique_ptr<VisioClientPrivate> core;
};

TEST_F(MediaJoinTest, SetUpsFillTheFilterAndTheFrameSize) {
  ASSERT_TRUE(setUpBoth());
  EXPECT_EQ(core->getVideoFrameSize(), uint64_t{kWidth} * kHeight * 3 / 2);
  EXPECT_FALSE(filter->GetVideoInputMediaType()->format.empty());
  EXPECT_FALSE(filter->GetAudioInputMediaType()->format.empty());
  EXPECT_EQ(callsNamed("SetListener").at(0).arguments, "listener");
  EXPECT_EQ(callsNamed("Mute").size(), 1u);
  EXPECT_TRUE(errorCodes(*core).empty());
}

TEST_F(MediaJoinTest, ARateOfZeroIsErrorNine) {
  struct Case {
    uint32_t frameRate;
    uint32_t samplingRate;
    const char* logged;
  };
  const Case cases[] = {{0, 16000, "FPS number is invalid"},
                        {0x80000000u, 16000, "FPS number is invalid"},
                        {15, 0, "Sampling rate is invalid"}};
  for (const Case& test : cases) {
    setSession(visio_format::kXviD, test.frameRate, test.samplingRate);
    LogCapture log;
    EXPECT_FALSE(setUpBoth()) << test.logged;
    EXPECT_EQ(log.count(test.logged), 1u);
    EXPECT_EQ(errorCodes(*core), std::vector<uint32_t>{VISIO_ERROR_SESSION_PROPERTIES_UNDEFINED}) << test.logged;
  }
}

TEST_F(MediaJoinTest, TheConnectionIsSetUpInOrderThenJoinsTheMediaServer) {
  const std::string folder = ::testing::TempDir() + "join-media";
  std::filesystem::create_directories(folder);
  core->setDirectory(folder);
  ASSERT_TRUE(setUpBoth());
  const size_t mark = filter->calls().size();
  ASSERT_TRUE(connect(true));
  const std::vector<std::string> expected = {"UseMCU",
                                             "SetRootCertificate",
                                             "SetLogin",
                                             "SetPassword",
                                             "SetSessionId",
                                             "SetCertificate",
                                             "SetAddress",
                                             "SetAddress",
                                             "SetLocalPort",
                                             "UseDTLS",
                                             "SetPlainUdpFallback",
                                             "StartListening",
                                             "GetAudioInputMediaType",
                                             "GetVideoInputMediaType",
                                             "Connect",
                                             "GetUseMCU",
                                             "WaitConnection",
                                             "EnableMuteControl",
                                             "Mute",
                                             "SetNumVideo"};
  EXPECT_EQ(callsSince(mark), expected);
  EXPECT_EQ(callsNamed("SetRootCertificate").at(0).arguments, folder + "/RootCertificate.crt");
  EXPECT_EQ(callsNamed("SetCertificate").at(0).arguments, folder + "/AppCert.crt " + folder + "/AppKey.pem");
  const std::vector<FakeFilterCall> addresses = callsNamed("SetAddress");
  EXPECT_EQ(addresses.at(0).arguments, "192.0.2.7 5000 public");
  EXPECT_EQ(addresses.at(1).arguments, "10.1.2.3 5001 private");
  EXPECT_EQ(callsNamed("SetLocalPort").at(0).arguments, "14516");
  EXPECT_EQ(callsNamed("UseDTLS").at(0).arguments, "true");
  EXPECT_EQ(callsNamed("SetPlainUdpFallback").at(0).arguments, "false");
  EXPECT_EQ(callsNamed("EnableMuteControl").at(0).arguments, "true");
  // No session system here: the server's maximum reads 0.
  EXPECT_EQ(callsNamed("SetNumVideo").at(0).arguments, "0");
  EXPECT_TRUE(core->isJoinedMedia());
  EXPECT_TRUE(core->isMediaConnected());
}

TEST_F(MediaJoinTest, MissingCertificatesAreLoggedBeforeConnecting) {
  struct Case {
    bool relay;
    std::vector<std::string> files;
    const char* logged;  // the start of the line, or empty when none is expected
  };
  const Case cases[] = {
      {true, {}, "No root certificate "},          {true, {"RootCertificate.crt"}, ""},
      {false, {"AppCert.crt"}, "No certificate "}, {false, {"AppKey.pem"}, "No certificate "},
      {false, {"AppCert.crt", "AppKey.pem"}, ""},
  };
  int index = 0;
  for (const Case& test : cases) {
    const std::string folder = ::testing::TempDir() + "join-certificates-" + std::to_string(index++);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string& file : test.files) testing_support::writeFile(folder + "/" + file, "x");
    core->setDirectory(folder);
    ASSERT_TRUE(setUpBoth());
    LogCapture log;
    EXPECT_TRUE(connect(test.relay));
    const size_t expected = std::string(test.logged).empty() ? 0 : 1;
    EXPECT_EQ(log.countStartingWith("No root certificate ") + log.countStartingWith("No certificate "), expected)
        << index;
    if (expected) {
      EXPECT_EQ(log.countStartingWith(test.logged), 1u) << index;
    }
    core->leaveMCU();
  }
}

TEST_F(MediaJoinTest, FailedConnectionsRaiseTheirErrorAndCloseThePort) {
  struct Case {
    const char* name;
    bool relay;
    bool fillTypes;
    bool listens;
    bool connects;
    std::vector<bool> waits;
    uint32_t error;  // 0: joined
  };
  const Case cases[] = {
      {"port refused", true, true, false, true, {}, VISIO_ERROR_SET_PORT},
      {"no format block", true, false, true, true, {}, VISIO_ERROR_MEDIA_TYPE_UNDEFINED},
      {"connect refused", true, true, true, false, {}, VISIO_ERROR_CONNECT},
      {"relay wait fails", true, true, true, true, {false}, VISIO_ERROR_WAIT_CONNECTION},
      {"peer, five failed waits", false, true, true, true, {false, false, false, false, false, true}, 0},
      {"peer, six failed waits",
       false,
       true,
       true,
       true,
       {false, false, false, false, false, false, true},
       VISIO_ERROR_WAIT_CONNECTION},
  };
  for (const Case& test : cases) {
    auto made = std::make_unique<FakeNetworkFilter>();
    filter = made.get();
    core = std::make_unique<VisioClientPrivate>(std::move(made));
    setSession(visio_format::kXviD, 15, 16000);
    if (test.fillTypes) {
      ASSERT_TRUE(setUpBoth());
    }
    filter->setStartListeningResult(test.listens);
    filter->setConnectResult(test.connects);
    filter->setWaitConnectionResults(test.waits);
    const size_t mark = filter->calls().size();
    EXPECT_EQ(connect(test.relay), test.error == 0) << test.name;
    EXPECT_EQ(core->isJoinedMedia(), test.error == 0) << test.name;
    const std::vector<uint32_t> codes = errorCodes(*core);
    EXPECT_EQ(codes, test.error == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{test.error}) << test.name;
    const std::vector<std::string> calls = callsSince(mark);
    const auto waits = std::count(calls.begin(), calls.end(), "WaitConnection");
    if (test.connects && test.listens && test.fillTypes) {
      EXPECT_EQ(waits, test.relay ? 1 : std::min<ptrdiff_t>(6, static_cast<ptrdiff_t>(test.waits.size()))) << test.name;
    }
    // A failure after the port was opened closes it again.
    const bool closed = !calls.empty() && calls.back() == "StopListening";
    EXPECT_EQ(closed, test.listens && test.error != 0) << test.name;
  }
}

// A media server the filter refused for DTLS is named in the error with the filter's reason; the failure is
// otherwise reported as every failed connection is, and the settings carry the plain-UDP fall-back choice.
TEST_F(MediaJoinTest, ARefusedMediaServerIsReportedWithTheFiltersReason) {
  for (const bool fallback : {false, true}) {
    auto made = std::make_unique<FakeNetworkFilter>();
    filter = made.get();
    core = std::make_unique<VisioClientPrivate>(std::move(made));
    setSession(visio_format::kXviD, 15, 16000);
    ASSERT_TRUE(setUpBoth());
    core->setPlainUdpFallback(fallback);
    filter->setConnectResult(false);
    filter->setConnectionError("DTLS refused: no preamble came back");
    EXPECT_FALSE(connect(true));
    EXPECT_EQ(callsNamed("SetPlainUdpFallback").at(0).arguments, fallback ? "true" : "false");
    std::vector<std::string> texts;
    while (const auto message = core->popMessage()) {
      if (const auto error = std::dynamic_pointer_cast<ErrorMessage>(message)) {
        EXPECT_EQ(error->code, VISIO_ERROR_CONNECT);
        texts.push_back(error->text);
      }
    }
    EXPECT_EQ(texts, std::vector<std::string>{"Unable to connect: DTLS refused: no preamble came back"});
    EXPECT_EQ(callsSince(0).back(), "StopListening");
  }
}

TEST_F(MediaJoinTest, LeavingAlwaysEndsTheMedia) {
  for (const bool connected : {true, false}) {
    ASSERT_TRUE(setUpBoth());
    if (connected) {
      ASSERT_TRUE(connect(true));
      core->setJoinedSession(true);
      uint32_t index = 0;
      ASSERT_TRUE(waitUntil([&] {
        const LockableBufferData region = core->lockInputVideo(0);
        if (region.data) {
          const Bytes frame = yv12Frame(kWidth, kHeight, index++);
          std::memcpy(region.data, frame.data(), frame.size());
          core->unlockInputVideo(region);
        }
        return !callsNamed("SendVideo").empty();
      }));
    }
    const size_t mark = filter->calls().size();
    EXPECT_EQ(core->leaveMCU(), connected);
    const std::vector<std::string> calls = callsSince(mark);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Disconnect"), connected ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopListening"), 1);
    // The listener goes after the port closed (the send thread may still ask whether the filter is connected).
    const auto closed = std::find(calls.begin(), calls.end(), "StopListening");
    EXPECT_NE(std::find(closed, calls.end(), "SetListener"), calls.end());
    EXPECT_EQ(callsNamed("SetListener").back().arguments, "none");
    EXPECT_FALSE(core->isJoinedMedia());
    // A joined thread may still be on its way out of the system for a moment.
    EXPECT_TRUE(waitUntil([] { return !mediaThreadRuns(); }));
    // Nothing starts a thread again: a late frame is dropped and no input is taken.
    const Bytes packet(30, 1);
    core->onReceiveAudioBuffer(packet.data(), 30, true);
    EXPECT_FALSE(core->lockInputVideo(0).data);
    EXPECT_FALSE(mediaThreadRuns());
  }
}

// The first frame committed after a join starts the encoder, whose set-up keeps it: it is the first sent.
TEST_F(MediaJoinTest, TheFirstFrameAfterAJoinIsSent) {
  setSession(visio_format::kAVC1, 15, 16000);
  // Passed through as committed, so the frame sent is the frame committed.
  core->setVideoInputFormat(visio_format::kAVC1);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(setUpBoth());
    ASSERT_TRUE(connect(true));
    core->setJoinedSession(true);
    // Parameter sets and an IDR slice, marked by the call.
    Bytes frame = {0,    0,    0,    1,    0x67, 0x42, 0x00, 0x1E, 0,    0,    0, 1,
                   0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0, 0x21};
    frame[22] = static_cast<uint8_t>(call);
    const size_t before = callsNamed("SendVideo").size();
    const LockableBufferData region = core->lockInputVideo(frame.size());
    ASSERT_TRUE(region.data);
    std::memcpy(region.data, frame.data(), frame.size());
    core->unlockInputVideo(region);
    ASSERT_TRUE(waitUntil([&] { return callsNamed("SendVideo").size() > before; }));
    EXPECT_EQ(callsNamed("SendVideo")[before].bytes, frame);
    core->leaveMCU();
  }
}

// Keeps the calling thread on one processor at a niceness (a thread may always lower its own priority).
void runOn(int processor, int niceness) {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  CPU_SET(processor, &processors);
  pthread_setaffinity_np(pthread_self(), sizeof(processors), &processors);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
}


// A filter whose last step of the join, under the core's media lock, ends once the waiter sleeps.
class FilterHeldUntilAWaiterSleeps : public FakeNetworkFilter {
 public:
  std::atomic<pid_t> waiter{0};

  bool SetNumVideo(uint32_t count) override {
    waitUntil([this] { return waiter != 0 && testing_support::threadSleeps(waiter); });
    return FakeNetworkFilter::SetNumVideo(count);
  }
};

// The application captures on its own thread and commits a frame whenever its video input is not busy, from the
// moment the join lets it. Those frames start the encoder: otherwise two of them keep the input busy, the
// application commits no more, and nothing else starts it. The capture waits for the join's media lock, and the
// join runs on the capture's processor at the lowest priority: once the lock is free the capture commits first.
TEST_F(MediaJoinTest, FramesCommittedAsTheJoinEndsStartTheEncoder) {
  auto made = std::make_unique<FilterHeldUntilAWaiterSleeps>();
  FilterHeldUntilAWaiterSleeps& held = *made;
  filter = made.get();
  core = std::make_unique<VisioClientPrivate>(std::move(made));
  setSession(visio_format::kXviD, 15, 16000);
  core->setVideoInputFormat(visio_format::kYV12);
  ASSERT_TRUE(setUpBoth());
  const Bytes frame = yv12Frame(kWidth, kHeight, 0);
  const int processor = sched_getcpu();
  std::atomic<bool> done{false};
  std::thread capture([&] {
    runOn(processor, 0);
    held.waiter = gettid();
    while (!done) {
      const LockableBufferData region = core->isVideoInputBusy() ? LockableBufferData{} : core->lockInputVideo(0);
      if (!region.data) {
        std::this_thread::yield();
        continue;
      }
      std::memcpy(region.data, frame.data(), frame.size());
      core->unlockInputVideo(region);
    }
  });
  bool joined = false;
  std::thread([&] {
    runOn(processor, 19);
    joined = connect(true);
  }).join();
  EXPECT_TRUE(joined);
  EXPECT_TRUE(waitUntil([] { return testing_support::threadsNamed("CompressVideoThread") > 0; }));
  done = true;
  capture.join();
}

TEST_F(MediaJoinTest, StreamsAndParticipantsBecomeClientMessages) {
  struct Case {
    const char* name;
    bool muted;
    std::function<void(FakeNetworkFilter&)> announce;
    uint32_t type;  // 0: nothing queued
    int32_t pos;
    uint32_t format;
  };
  const auto audio = [](uint16_t tag) {
    return [tag](FakeNetworkFilter& fake) {
      WaveFormat wave;
      wave.formatTag = tag;
      fake.announceAudioStream(wave);
    };
  };
  const auto video = [](uint8_t port, uint32_t fourcc) {
    return [port, fourcc](FakeNetworkFilter& fake) {
      BitmapHeader header;
      header.compression = fourcc;
      fake.announceVideoStream(port, header);
    };
  };
  const Case cases[] = {
      {"muted audio", true, audio(visio_format::kWaveTagSpeex), 0, 0, 0},
      {"PCM", false, audio(visio_format::kWaveTagPcm), kAudioOutput, 0, visio_format::kPcm},
      {"Speex", false, audio(visio_format::kWaveTagSpeex), kAudioOutput, 0, visio_format::kSpeex},
      {"other tag", false, audio(7), kAudioOutput, 0, 0},
      {"x264 at 2", false, video(2, fourccOf("x264")), kVideoOutput, 2, visio_format::kAVC1},
      {"X264 at 2", false, video(2, fourccOf("X264")), kVideoOutput, 2, 0},
      {"XVID at 0", false, video(0, fourccOf("XVID")), kVideoOutput, 0, visio_format::kXviD},
      {"port 4", false, video(4, fourccOf("x264")), 0, 0, 0},
  };
  ASSERT_TRUE(setUpBoth());
  for (const Case& test : cases) {
    core->setAudioMuted(test.muted);
    test.announce(*filter);
    ASSERT_TRUE(filter->waitIdle());
    const std::vector<std::shared_ptr<VisioMessage>> queued = messages(*core);
    if (test.type == 0) {
      EXPECT_TRUE(queued.empty()) << test.name;
      continue;
    }
    ASSERT_EQ(queued.size(), 1u) << test.name;
    EXPECT_EQ(queued[0]->type, test.type) << test.name;
    if (const auto stream = std::dynamic_pointer_cast<AudioOutputMessage>(queued[0])) {
      EXPECT_EQ(stream->format, test.format) << test.name;
      EXPECT_FALSE(stream->speech) << test.name;
    }
    if (const auto stream = std::dynamic_pointer_cast<VideoOutputMessage>(queued[0])) {
      EXPECT_EQ(stream->pos, test.pos) << test.name;
      EXPECT_EQ(stream->format, test.format) << test.name;
      EXPECT_FALSE(stream->keyframe) << test.name;
    }
  }
}

size_t countSent(const std::vector<FakeFilterCall>& sent, size_t from, const char* kind) {
  return static_cast<size_t>(std::count_if(sent.begin() + static_cast<std::ptrdiff_t>(std::min(from, sent.size())),
                                           sent.end(),
                                           [kind](const FakeFilterCall& call) { return call.arguments == kind; }));
}

// Commits frames as a capture paced at the session's frame rate does, one a frame period, until the condition holds;
// at most the number of frames given, after which it waits for the condition alone. Committed faster, the encoded
// frames would queue up behind the send thread, which sends one a period, and a key frame would wait behind them.
class KeyFrameOnArrivalTest : public MediaJoinTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  static constexpr uint32_t kFrameRate = 15;
  static constexpr std::chrono::milliseconds kFramePeriod{1000 / kFrameRate};

  bool commitUntil(const std::function<bool(const std::vector<FakeFilterCall>&)>& condition,
                   uint32_t frames = std::numeric_limits<uint32_t>::max()) {
    uint32_t committed = 0;
    return waitUntil([&] {
      if (condition(callsNamed("SendVideo"))) return true;
      const auto now = std::chrono::steady_clock::now();
      if (committed == frames || now < nextCommit || core->isVideoInputBusy()) return false;
      const LockableBufferData region = core->lockInputVideo(0);
      if (region.data) {
        const Bytes frame = yv12Frame(kWidth, kHeight, index++);
        std::memcpy(region.data, frame.data(), frame.size());
        core->unlockInputVideo(region);
        nextCommit = now + kFramePeriod;
        ++committed;
      }
      return false;
    });
  }

  size_t sentCount() const { return callsNamed("SendVideo").size(); }

  uint32_t index = 0;
  std::chrono::steady_clock::time_point nextCommit;
};

TEST_P(KeyFrameOnArrivalTest, APresentParticipantGetsAKeyFrameAnAbsentOneOnlyAMessage) {
  // Key frames of the encoder's own come only every 250 frames, after the test's end.
  setSession(GetParam(), kFrameRate, 16000, 250);
  ASSERT_TRUE(setUpBoth());
  ASSERT_TRUE(connect(true));
  core->setJoinedSession(true);
  ASSERT_TRUE(commitUntil([](const std::vector<FakeFilterCall>& sent) { return countSent(sent, 0, "delta") >= 2; }));
  EXPECT_EQ(callsNamed("SendVideo").front().arguments, "key");

  size_t mark = sentCount();
  filter->reportUserStatus("bob", false);
  ASSERT_TRUE(filter->waitIdle());
  ASSERT_TRUE(commitUntil([mark](const std::vector<FakeFilterCall>& sent) { return sent.size() >= mark + 3; }));
  EXPECT_EQ(countSent(callsNamed("SendVideo"), mark, "key"), 0u) << "a departure asked for a key frame";

  // Marked before the arrival: the key frame may leave before its report's delivery has returned. No frame is
  // committed until the delivery has returned, so the request reaches the encoder at the latest with the first frame
  // committed after it, behind the frames already in flight. H.264 hands that picture out at once; XviD holds back
  // as many frames as it may code as B-frames, so the picture comes out at the latest after as many frames more.
  mark = sentCount();
  filter->reportUserStatus("alice", true);
  ASSERT_TRUE(filter->waitIdle());
  const uint32_t heldBack = GetParam() == visio_format::kXviD ? static_cast<uint32_t>(XVidCodec::kMaxBFrames) : 0;
  EXPECT_TRUE(commitUntil(
      [mark](const std::vector<FakeFilterCall>& sent) { return countSent(sent, mark, "key") > 0; }, 1 + heldBack))
      << "no key frame within " << 1 + heldBack << " frame(s) committed after the arrival";
  std::vector<std::string> statuses;
  for (const auto& message : messages(*core)) {
    if (const auto status = std::dynamic_pointer_cast<UserStatusMessage>(message)) {
      statuses.push_back(status->login + (status->present ? " present" : " absent"));
    }
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"bob absent", "alice present"}));
}

INSTANTIATE_TEST_SUITE_P(Encoders, KeyFrameOnArrivalTest, ::testing::Values(visio_format::kXviD, visio_format::kAVC1));

}  // namespace
