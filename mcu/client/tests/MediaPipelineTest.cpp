#include "FakeClock.h"
#include "FakeNetworkFilter.h"
#include "LogCapture.h"
#include "MediaThread.h"
#include "SpeexCodec.h"
#include "TestSupport.h"
#include "ThreadStartGate.h"
#include "ToneSamples.h"
#include "VideoCodec.h"
#include "VideoTestFrames.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "X264Codec.h"
#include "XVidCodec.h"
#include "ZenDropCounter.h"
#include "ZenThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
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
constexpr uint32_t kSessionRate = 16000;
constexpr const char* kMediaThreads[] = {"SendVideoThread",  "SendAudioThread",  "CompressVideoThr",
                                         "CompressAudioThr", "UncompressVideoT", "UncompressAudioT"};

bool threadRuns(const std::string& name) { return testing_support::threadsNamed(name) > 0; }

bool noMediaThreadRuns() {
  return std::none_of(std::begin(kMediaThreads), std::end(kMediaThreads),
                      [](const char* name) { return threadRuns(name); });
}

// Holds each coding step of one kind (encodes or decodes) that begins while it is armed, until it is released.
class CodingHold {
 public:
  // Called by a coding thread as its step begins.
  void pass(bool encoding) {
    std::unique_lock<std::mutex> guard(lock);
    if (!armed || encoding != heldKind) return;
    ++held;
    changed.notify_all();
    changed.wait(guard, [&] { return !armed; });
  }
  void arm(bool encoding) {
    std::lock_guard<std::mutex> guard(lock);
    armed = true;
    heldKind = encoding;
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      armed = false;
    }
    changed.notify_all();
  }
  // Whether a step is held now, waiting for one to begin.
  bool waitHeld() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, testing_support::patience(), [&] { return held > 0; });
  }
  // Whether a step was held.
  bool anyHeld() {
    std::lock_guard<std::mutex> guard(lock);
    return held > 0;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;
  bool heldKind = false;
  int held = 0;
};

// A video wrapper whose every encode and decode first passes the hold.
template <typename Codec>
class HeldCodec : public Codec {
 public:
  explicit HeldCodec(std::shared_ptr<CodingHold> hold) : hold(std::move(hold)) {}

  bool compress() override {
    hold->pass(true);
    return Codec::compress();
  }
  bool decompress() override {
    hold->pass(false);
    return Codec::decompress();
  }

 private:
  const std::shared_ptr<CodingHold> hold;
};

// The core with held video wrappers, which counts the wrappers its set-ups made.
class CoreWithHeldCodecs : public VisioClientPrivate {
 public:
  CoreWithHeldCodecs(std::unique_ptr<INetworkFilterWrapper> filter, std::shared_ptr<CodingHold> hold)
      : VisioClientPrivate(std::move(filter)), hold(std::move(hold)) {}
  // The media threads make wrappers through this object: they end before it goes.
  ~CoreWithHeldCodecs() override {
    hold->release();
    stopMediaThreads();
  }

  int videoCodecsMade() const { return codecsMade; }

 protected:
  std::unique_ptr<VideoCodec> newVideoCodec(uint32_t family) override {
    ++codecsMade;
    if (family == visio_format::kXviD) return std::make_unique<HeldCodec<XVidCodec>>(hold);
    return std::make_unique<HeldCodec<X264Codec>>(hold);
  }

 private:
  const std::shared_ptr<CodingHold> hold;
  std::atomic<int> codecsMade{0};
};

// Whether the work ends while something it must not wait for is held; the hold is released either way, so that a
// work that waits ends too.
bool endsWhileHeld(CodingHold& hold, std::future<void>& work) {
  const bool ended = work.wait_for(testing_support::patience()) == std::future_status::ready;
  hold.release();
  work.get();
  return ended;
}

// Annex B units: a parameter set pair and an IDR slice make a key frame, a lone non-IDR slice a delta frame.
Bytes annexBKeyFrame(uint8_t mark) {
  return {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65, 0x88, mark, 0x21};
}
Bytes annexBDeltaFrame(uint8_t mark) { return {0, 0, 0, 1, 0x41, 0x9A, mark, 0x05}; }

size_t countErrors(VisioClientPrivate& core, uint32_t code) {
  size_t count = 0;
  while (const auto message = core.popMessage()) {
    const auto error = std::dynamic_pointer_cast<ErrorMessage>(message);
    count += error && error->code == code ? 1 : 0;
  }
  return count;
}

// A core joined to a session's media through a fake filter that is connected and hands what is sent back.
class MediaPipelineTest : public ::testing::Test {
 protected:
  MediaPipelineTest() {
    auto made = std::make_unique<FakeNetworkFilter>();
    filter = made.get();
    core = std::make_unique<CoreWithHeldCodecs>(std::move(made), coding);
  }
  // Left as the application leaves: no callback of the filter comes after it.
  ~MediaPipelineTest() override {
    coding->release();
    core->leaveMCU();
  }

  void join(uint32_t videoFormat, uint32_t videoInput, uint32_t videoOutput, bool loopback = true) {
    VisioVideoProperties video;
    video.width = kWidth;
    video.height = kHeight;
    video.frameRate = 15;
    video.bitRateKbps = 256;
    video.keyFrameInterval = 4;
    video.codecName = videoFormat == visio_format::kXviD ? "XviD" : "H264";
    VisioAudioProperties audio;
    audio.samplingRate = kSessionRate;
    audio.bitsPerSample = 16;
    audio.bitRateKbps = 24000;
    audio.codecName = "Speex";
    core->setSessionProperties(video, audio, videoFormat, visio_format::kSpeex);
    core->setVideoInputFormat(static_cast<int32_t>(videoInput));
    core->setVideoOutputFormat(static_cast<int32_t>(videoOutput));
    core->setAudioInputFormat(visio_format::kPcm);
    core->setAudioOutputFormat(visio_format::kPcm);
    core->setAudioOutputRate(8000);
    filter->setLoopback(loopback);
    // The join's set-ups, which also set the core as the filter's listener; an unsupported session video fails
    // its own.
    core->setupVideo();
    ASSERT_TRUE(core->setupAudio());
    ASSERT_TRUE(filter->Connect());
    core->setJoinedSession(true);
    core->setJoinedMedia(true);
  }

  bool commitVideo(const Bytes& frame) {
    const LockableBufferData region = core->lockInputVideo(frame.size());
    if (!region.data) return false;
    std::memcpy(region.data, frame.data(), frame.size());
    core->unlockInputVideo(region);
    return true;
  }

  bool commitAudio(const Bytes& samples) {
    const LockableBufferData region = core->lockInputAudio(samples.size());
    if (!region.data) return false;
    std::memcpy(region.data, samples.data(), samples.size());
    core->unlockInputAudio(region);
    return true;
  }

  // The next frame the application can read at the position, or nothing.
  Bytes readVideo(int32_t position) {
    const LockableBufferData region = core->lockOutputVideo(position);
    if (!region.data) return {};
    Bytes frame(region.data, region.data + region.length);
    core->unlockOutputVideo(position, region);
    return frame;
  }

  // The figure of the statistics line that ends with the text.
  uint64_t loggedFigure(const std::string& suffix) {
    LogCapture log;
    core->logStats();
    for (const std::string& line : log.lines()) {
      if (line.size() > suffix.size() && line.ends_with(suffix)) return std::stoull(line);
    }
    return 0;
  }

  std::vector<FakeFilterCall> sent(const std::string& name) {
    std::vector<FakeFilterCall> calls;
    for (const FakeFilterCall& call : filter->calls()) {
      if (call.name == name) calls.push_back(call);
    }
    return calls;
  }

  const std::shared_ptr<CodingHold> coding = std::make_shared<CodingHold>();
  FakeNetworkFilter* filter = nullptr;
  std::unique_ptr<CoreWithHeldCodecs> core;
};

Bytes tone(uint32_t index) { return tone_samples::toneChunk(kSessionRate, index); }

// An encoder of the session's Speex, as a peer has it, not yet begun.
void configureSessionEncoder(SpeexCodec& encoder) {
  encoder.setBitRate(24000);
  encoder.setBitsPerSample(16);
  encoder.setInputRate(kSessionRate);
  encoder.setOutputRate(kSessionRate);
  encoder.setInputFormat(visio_format::kPcm);
}

// One packet of the session's Speex, as a peer sends it; empty when it could not be made.
Bytes speexPacket() {
  SpeexCodec encoder;
  configureSessionEncoder(encoder);
  if (!encoder.compressBegin() || !encoder.setInput(tone(0)) || !encoder.compress()) return {};
  return Bytes(encoder.output().begin(), encoder.output().end());
}

TEST(MediaThreadTest, SendPeriods) {
  EXPECT_EQ(SendThread::periodFor(true, 15), std::chrono::milliseconds(66));
  EXPECT_EQ(SendThread::periodFor(true, 25), std::chrono::milliseconds(40));
  EXPECT_EQ(SendThread::periodFor(true, 0), std::chrono::milliseconds(0));
  EXPECT_EQ(SendThread::periodFor(false, 15), std::chrono::milliseconds(10));
}

TEST_F(MediaPipelineTest, CommittedFramesAreEncodedAndSentWithTheirKeyFlag) {
  join(visio_format::kAVC1, visio_format::kYV12, visio_format::kRGB24, false);
  ASSERT_TRUE(commitVideo(yv12Frame(kWidth, kHeight, 0)));
  ASSERT_TRUE(waitUntil([] { return threadRuns("CompressVideoThread"); }));
  // The encoder may hold frames back: commit until enough are sent.
  uint32_t index = 1;
  ASSERT_TRUE(waitUntil([&] {
    if (!core->isVideoInputBusy()) commitVideo(yv12Frame(kWidth, kHeight, index++));
    return sent("SendVideo").size() >= 3;
  }));
  const std::vector<FakeFilterCall> frames = sent("SendVideo");
  EXPECT_EQ(frames[0].arguments, "key");
  const Bytes startCode = {0, 0, 0, 1};
  EXPECT_TRUE(std::equal(startCode.begin(), startCode.end(), frames[0].bytes.begin()));
}

TEST_F(MediaPipelineTest, APassedThroughFrameLeavesWithoutItsFlagByte) {
  join(visio_format::kAVC1, visio_format::kAVC1, visio_format::kRGB24, false);
  const Bytes key = annexBKeyFrame(1);
  ASSERT_TRUE(commitVideo(key));
  ASSERT_TRUE(waitUntil([&] { return !sent("SendVideo").empty(); }));
  const Bytes delta = annexBDeltaFrame(2);
  ASSERT_TRUE(commitVideo(delta));
  ASSERT_TRUE(waitUntil([&] { return sent("SendVideo").back().bytes == delta; }));
  for (const FakeFilterCall& call : sent("SendVideo")) {
    EXPECT_EQ(call.bytes, call.arguments == "key" ? key : delta);
  }
  EXPECT_EQ(sent("SendVideo").front().arguments, "key");
  EXPECT_EQ(sent("SendVideo").back().arguments, "delta");
}

// Driven step by step on the test's thread, the threads kept from starting: the send queue fills up, and the key
// frame asked for on an arrival finds no room.
TEST_F(MediaPipelineTest, AKeyFrameTheSendQueueHadNoRoomForIsMadeAgain) {
  join(visio_format::kAVC1, visio_format::kAVC1, visio_format::kRGB24, false);
  core->stopMediaThreads();
  ASSERT_TRUE(core->setupVideoCompressCodec());
  // Deltas of nearly a raw frame each: the queue holds ten.
  Bytes delta = annexBDeltaFrame(1);
  delta.resize(kWidth * kHeight * 3 - 16, 0xAA);
  const auto commitAndCompress = [&] { return commitVideo(delta) && core->compressVideoBuffer(); };
  LogCapture log;
  for (int frame = 0; frame < 20 && commitAndCompress(); ++frame) {
  }
  ASSERT_EQ(log.countStartingWith("Unable to write"), 1u);

  filter->reportUserStatus("alice", true);
  ASSERT_TRUE(filter->waitIdle());
  EXPECT_FALSE(commitAndCompress());
  EXPECT_EQ(log.countStartingWith("Unable to write"), 2u);
  ASSERT_TRUE(core->sendVideoBuffer());
  EXPECT_TRUE(commitAndCompress());
  while (core->sendVideoBuffer()) {
  }
  const std::vector<FakeFilterCall> frames = sent("SendVideo");
  ASSERT_EQ(frames.size(), 11u);
  EXPECT_EQ(
      std::count_if(frames.begin(), frames.end(), [](const FakeFilterCall& call) { return call.arguments == "key"; }),
      1);
  EXPECT_EQ(frames.back().arguments, "key");
  core->endVideoCompressCodec();
}

TEST_F(MediaPipelineTest, XvidLoopbackGivesDecodedFramesAtPositionZero) {
  join(visio_format::kXviD, visio_format::kYV12, visio_format::kRGB24);
  Bytes decoded;
  uint32_t index = 0;
  ASSERT_TRUE(waitUntil([&] {
    if (index < 60 && !core->isVideoInputBusy()) commitVideo(yv12Frame(kWidth, kHeight, index++));
    decoded = readVideo(0);
    return !decoded.empty();
  }));
  EXPECT_EQ(decoded.size(), size_t{kWidth} * kHeight * 3);
  EXPECT_TRUE(readVideo(1).empty());
}

TEST_F(MediaPipelineTest, SpeexLoopbackGivesPcmAtTheOutputRate) {
  join(visio_format::kXviD, visio_format::kVideoNone, visio_format::kVideoNone);
  uint32_t index = 0;
  uint64_t stored = 0;
  ASSERT_TRUE(waitUntil([&] {
    if (index < 100) commitAudio(tone(index++));
    const LockableBufferData region = core->lockOutputAudio(0);
    if (!region.data) return false;
    stored = region.length;
    core->unlockOutputAudio(region);
    return true;
  }));
  // 20 ms at 8000 Hz, 16 bits: whole frames of 320 bytes.
  EXPECT_EQ(stored % 320, 0u);
  EXPECT_GT(sent("SendAudio").size(), 0u);
}

TEST_F(MediaPipelineTest, FramesBeforeAPositionsFirstKeyFrameAreDropped) {
  join(visio_format::kAVC1, visio_format::kYV12, visio_format::kAVC1, false);
  core->onReceiveVideoBuffer(1, annexBDeltaFrame(1).data(), 8, false);
  EXPECT_TRUE(readVideo(1).empty());
  const Bytes key = annexBKeyFrame(2);
  core->onReceiveVideoBuffer(1, key.data(), static_cast<int32_t>(key.size()), true);
  const Bytes delta = annexBDeltaFrame(3);
  core->onReceiveVideoBuffer(1, delta.data(), static_cast<int32_t>(delta.size()), false);
  core->onReceiveVideoBuffer(2, delta.data(), static_cast<int32_t>(delta.size()), false);

  // A compressed output format: the application reads the frames with their trailing key byte.
  Bytes withFlag = key;
  withFlag.push_back(1);
  EXPECT_EQ(readVideo(1), withFlag);
  withFlag = delta;
  withFlag.push_back(0);
  EXPECT_EQ(readVideo(1), withFlag);
  EXPECT_TRUE(readVideo(1).empty());
  EXPECT_TRUE(readVideo(2).empty());
  EXPECT_FALSE(threadRuns("UncompressVideoThread"));
}

TEST_F(MediaPipelineTest, AnOutputRegionGoesBackToItsBufferAfterAFormatChange) {
  join(visio_format::kAVC1, visio_format::kYV12, visio_format::kAVC1, false);
  const Bytes key = annexBKeyFrame(1);
  core->onReceiveVideoBuffer(2, key.data(), static_cast<int32_t>(key.size()), true);
  const LockableBufferData region = core->lockOutputVideo(2);
  ASSERT_TRUE(region.data);
  // Another thread of the application changes the format while this one reads.
  std::thread([this] { core->setVideoOutputFormat(visio_format::kRGB24); }).join();
  LogCapture log;
  core->unlockOutputVideo(2, region);
  EXPECT_EQ(log.countStartingWith("Wrong LockableBufferData"), 0u);
  // Consumed and released: the position's compressed queue is empty and can be read again.
  core->logStats();
  EXPECT_EQ(log.count("0 compressed output video buffers to process in pos 2"), 1u);
  core->setVideoOutputFormat(visio_format::kAVC1);
  EXPECT_TRUE(readVideo(2).empty());
}

// A received frame and its key flag.
struct ReceivedFrame {
  Bytes bytes;
  bool key;
};

// The fixture's session video (15 fps, a key frame every 4) as our MPEG-4 Part 2 encoder makes it from moving
// frames: the frames it hands out, the first a key frame.
std::vector<ReceivedFrame> mpeg4Frames(uint32_t count) {
  XVidCodec encoder;
  encoder.setWidth(kWidth);
  encoder.setHeight(kHeight);
  encoder.setFramesPerSecond(15);
  encoder.setKeyFrameInterval(4);
  encoder.setBitRate(256);
  encoder.setInputFormat(visio_format::kYV12);
  std::vector<ReceivedFrame> frames;
  if (!encoder.compressBegin()) return frames;
  for (uint32_t index = 0; frames.size() < count && index < 10 * count; ++index) {
    if (!encoder.setInput(yv12Frame(kWidth, kHeight, index)) || !encoder.compress()) break;
    if (!encoder.output().empty()) frames.push_back({{encoder.output().begin(), encoder.output().end()}, encoder.isKeyFrame()});
  }
  encoder.compressEnd();
  return frames;
}

// What a decoder set up as the core sets up its own shows of the frames, in order: each non-empty picture.
std::vector<Bytes> mpeg4Pictures(const std::vector<ReceivedFrame>& frames, uint32_t outputFormat) {
  XVidCodec decoder;
  decoder.setWidth(kWidth);
  decoder.setHeight(kHeight);
  decoder.setFramesPerSecond(15);
  decoder.setKeyFrameInterval(4);
  decoder.setBitRate(256);
  decoder.setOutputFormat(outputFormat);
  std::vector<Bytes> pictures;
  if (!decoder.decompressBegin()) return pictures;
  for (const ReceivedFrame& frame : frames) {
    decoder.setKeyFrame(frame.key);
    if (!decoder.setInput(frame.bytes) || !decoder.decompress()) break;
    if (!decoder.output().empty()) pictures.emplace_back(decoder.output().begin(), decoder.output().end());
  }
  decoder.decompressEnd();
  return pictures;
}

// The decoder thread begins only after the frames came, as on a starved machine, and its set-up finds them queued:
// the position's first key frame and every frame after it reach the application, byte for byte. A frame before the
// first key frame is still dropped. MPEG-4 Part 2 frames are decoded; H.264 ones are not (the application reads
// them as received, here once the decoders are set up, through the compressed output format).
TEST_F(MediaPipelineTest, DecodersThatBeginLateKeepTheFirstKeyFrameAndTheFramesAfterIt) {
  constexpr uint8_t kPosition = 2;
  const std::vector<ReceivedFrame> mpeg4 = mpeg4Frames(8);
  ASSERT_EQ(mpeg4.size(), 8u);
  ASSERT_TRUE(mpeg4.front().key);
  Bytes keyWithFlag = annexBKeyFrame(2);
  keyWithFlag.push_back(1);
  Bytes deltaWithFlag = annexBDeltaFrame(3);
  deltaWithFlag.push_back(0);
  Bytes lateDeltaWithFlag = annexBDeltaFrame(4);
  lateDeltaWithFlag.push_back(0);
  const struct {
    const char* codec;
    uint32_t sessionFormat;
    // The first is received before any key frame; the others from the key frame on, the last one after the set-up.
    std::vector<ReceivedFrame> frames;
    // The format the application reads with once the decoders are set up.
    uint32_t readFormat;
    std::vector<Bytes> shown;
  } cases[] = {
      {"MPEG-4 Part 2",
       visio_format::kXviD,
       {{mpeg4[1].bytes, false}, mpeg4[0], mpeg4[1], mpeg4[2], mpeg4[3], mpeg4[4], mpeg4[5], mpeg4[6], mpeg4[7]},
       visio_format::kRGB24,
       mpeg4Pictures(mpeg4, visio_format::kRGB24)},
      {"H.264",
       visio_format::kAVC1,
       {{annexBDeltaFrame(1), false}, {annexBKeyFrame(2), true}, {annexBDeltaFrame(3), false}, {annexBDeltaFrame(4), false}},
       visio_format::kAVC1,
       {keyWithFlag, deltaWithFlag, lateDeltaWithFlag}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.codec);
    ASSERT_FALSE(test.shown.empty());
    auto made = std::make_unique<FakeNetworkFilter>();
    filter = made.get();
    core = std::make_unique<CoreWithHeldCodecs>(std::move(made), coding);
    join(test.sessionFormat, visio_format::kVideoNone, visio_format::kRGB24, false);
    const auto receive = [&](const ReceivedFrame& frame) {
      core->onReceiveVideoBuffer(kPosition, frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()), frame.key);
    };
    {
      testing_support::ThreadStartGate held;
      // The key frame starts the decoder thread, which does not begin yet.
      for (size_t index = 0; index + 1 < test.frames.size(); ++index) receive(test.frames[index]);
    }
    // Once every position's decoder is made, the next receive waits for the last one's set-up.
    ASSERT_TRUE(waitUntil([&] { return core->videoCodecsMade() == VisioClientPrivate::kVideoPositions; }));
    receive(test.frames.back());
    core->setVideoOutputFormat(static_cast<int32_t>(test.readFormat));
    std::vector<Bytes> shown;
    ASSERT_TRUE(waitUntil([&] {
      for (Bytes frame = readVideo(kPosition); !frame.empty(); frame = readVideo(kPosition)) shown.push_back(frame);
      return shown.size() >= test.shown.size();
    }));
    EXPECT_EQ(shown.size(), test.shown.size());
    EXPECT_TRUE(shown == test.shown);
    EXPECT_TRUE(readVideo(kPosition).empty());
  }
}

// Both audio threads begin only after the first packet was received and the first frame captured: the decoder
// decodes that packet and those after it, the encoder sends that frame and those after it, byte for byte.
TEST_F(MediaPipelineTest, AudioThreadsThatBeginLateKeepTheFirstPacketAndTheFirstCapturedFrame) {
  join(visio_format::kXviD, visio_format::kVideoNone, visio_format::kVideoNone, false);
  // Three encoder frames of 60 ms, each of three captured chunks of 20 ms.
  constexpr uint32_t kChunks = 9;
  constexpr uint32_t kChunksPerFrame = 3;
  SpeexCodec encoder;
  configureSessionEncoder(encoder);
  ASSERT_TRUE(encoder.compressBegin());
  ASSERT_EQ(encoder.getInputFrameSize(), tone(0).size() * kChunksPerFrame);
  std::vector<Bytes> packets;
  for (uint32_t frame = 0; frame < kChunks / kChunksPerFrame; ++frame) {
    Bytes samples;
    for (uint32_t chunk = 0; chunk < kChunksPerFrame; ++chunk) {
      const Bytes part = tone(frame * kChunksPerFrame + chunk);
      samples.insert(samples.end(), part.begin(), part.end());
    }
    ASSERT_TRUE(encoder.setInput(samples) && encoder.compress());
    packets.emplace_back(encoder.output().begin(), encoder.output().end());
  }
  // As the core's decoder plays them: at the fixture's output rate of 8000 Hz.
  SpeexCodec decoder;
  decoder.setBitRate(24000);
  decoder.setBitsPerSample(16);
  decoder.setInputRate(kSessionRate);
  decoder.setOutputRate(8000);
  decoder.setOutputFormat(visio_format::kPcm);
  ASSERT_TRUE(decoder.decompressBegin());
  Bytes played;
  for (const Bytes& packet : packets) {
    ASSERT_TRUE(decoder.setInput(packet) && decoder.decompress());
    played.insert(played.end(), decoder.output().begin(), decoder.output().end());
  }

  {
    testing_support::ThreadStartGate held;
    // The first captured chunk starts the encoder thread, the first packet the decoder thread; neither begins yet.
    for (uint32_t chunk = 0; chunk < kChunks; ++chunk) ASSERT_TRUE(commitAudio(tone(chunk)));
    for (const Bytes& packet : packets)
      core->onReceiveAudioBuffer(packet.data(), static_cast<int32_t>(packet.size()), true);
  }
  Bytes decoded;
  ASSERT_TRUE(waitUntil([&] {
    const LockableBufferData samples = core->lockOutputAudio(0);
    if (samples.data) decoded.insert(decoded.end(), samples.data, samples.data + samples.length);
    core->unlockOutputAudio(samples);
    return decoded.size() >= played.size();
  }));
  EXPECT_TRUE(decoded == played) << decoded.size() << " bytes decoded, " << played.size() << " expected";
  ASSERT_TRUE(waitUntil([&] { return sent("SendAudio").size() >= packets.size(); }));
  const std::vector<FakeFilterCall> sentAudio = sent("SendAudio");
  ASSERT_EQ(sentAudio.size(), packets.size());
  for (size_t index = 0; index < packets.size(); ++index) EXPECT_TRUE(sentAudio[index].bytes == packets[index]) << index;
}

TEST_F(MediaPipelineTest, UnsupportedCodecsRaiseErrorFourteenAndTheNextFrameRetries) {
  {
    // H.264 as received ("H264") has no decoder.
    join(visio_format::kH264, visio_format::kYV12, visio_format::kRGB24, false);
    const Bytes key = annexBKeyFrame(1);
    core->onReceiveVideoBuffer(0, key.data(), static_cast<int32_t>(key.size()), true);
    size_t errors = 0;
    ASSERT_TRUE(waitUntil([&] { return (errors += countErrors(*core, VISIO_ERROR_NOT_IMPLEMENTED)) == 4; }));
    ASSERT_TRUE(waitUntil([] { return !threadRuns("UncompressVideoThread"); }));
    core->onReceiveVideoBuffer(0, key.data(), static_cast<int32_t>(key.size()), true);
    EXPECT_TRUE(waitUntil([&] { return (errors += countErrors(*core, VISIO_ERROR_NOT_IMPLEMENTED)) == 8; }));
  }
  {
    // No session video at all on the encoding side.
    join(visio_format::kVideoNone, visio_format::kYV12, visio_format::kRGB24, false);
    ASSERT_TRUE(commitVideo(yv12Frame(kWidth, kHeight, 0)));
    size_t errors = 0;
    ASSERT_TRUE(waitUntil([&] { return (errors += countErrors(*core, VISIO_ERROR_NOT_IMPLEMENTED)) == 1; }));
    ASSERT_TRUE(waitUntil([] { return !threadRuns("CompressVideoThread"); }));
    ASSERT_TRUE(commitVideo(yv12Frame(kWidth, kHeight, 1)));
    EXPECT_TRUE(waitUntil([&] { return (errors += countErrors(*core, VISIO_ERROR_NOT_IMPLEMENTED)) == 2; }));
  }
}

TEST_F(MediaPipelineTest, H264WithARawOutputDecodesNothing) {
  join(visio_format::kAVC1, visio_format::kYV12, visio_format::kRGB24, false);
  const Bytes key = annexBKeyFrame(1);
  core->onReceiveVideoBuffer(0, key.data(), static_cast<int32_t>(key.size()), true);
  ASSERT_TRUE(waitUntil([] { return threadRuns("UncompressVideoThread"); }));
  for (int i = 0; i < 5; ++i) core->onReceiveVideoBuffer(0, key.data(), static_cast<int32_t>(key.size()), true);
  EXPECT_FALSE(core->uncompressVideoBuffer(0));
  EXPECT_TRUE(readVideo(0).empty());
}

// An encode can take seconds on a starved machine, and the encoder holds its lock across it. The capture path must
// not wait: it asks the busy test, which keeps the frames queued meanwhile to two and drops them above three.
TEST_F(MediaPipelineTest, CaptureNeverWaitsForAHeldEncodeAndTheBusyTestDropsInstead) {
  CodingHold& hold = *coding;
  hold.arm(true);
  join(visio_format::kAVC1, visio_format::kAVC1, visio_format::kRGB24, false);
  const Bytes key = annexBKeyFrame(0);
  ASSERT_TRUE(commitVideo(key));
  ASSERT_TRUE(hold.waitHeld());

  // On a thread of its own: a capture that waited for the encode would not end while the encode is held.
  int committed = 0;
  bool busyDropped = false;
  std::future<void> capture = std::async(std::launch::async, [&] {
    for (uint8_t mark = 1; mark <= 20; ++mark) {
      if (!core->isVideoInputBusy() && commitVideo(annexBDeltaFrame(mark))) ++committed;
    }
    // A capture that commits without asking: the busy test drops every queued frame above three.
    commitVideo(annexBDeltaFrame(21));
    commitVideo(annexBDeltaFrame(22));
    busyDropped = core->isVideoInputBusy() && loggedFigure(" uncompressed input video buffers to process") == 0;
  });
  ASSERT_TRUE(endsWhileHeld(hold, capture)) << "the capture waited for the encode";
  EXPECT_EQ(committed, 2);
  EXPECT_TRUE(busyDropped);

  // Released, the encoder goes on with the next frame committed.
  const Bytes next = annexBDeltaFrame(30);
  ASSERT_TRUE(commitVideo(next));
  ASSERT_TRUE(waitUntil([&] { return sent("SendVideo").size() == 2; }));
  EXPECT_EQ(sent("SendVideo")[0].bytes, key);
  EXPECT_EQ(sent("SendVideo")[1].bytes, next);
}

// A newcomer's arrival comes on the network thread, which sends the media server its request for the newcomer's
// video after it: were it to wait for an encode, the newcomer's first key frame could reach the server before that
// request and be lost, and its picture would wait a key-frame interval. The key frame it asks for is the next
// picture encoded all the same.
TEST_F(MediaPipelineTest, ANewcomersArrivalNeverWaitsForAHeldEncodeAndTheNextPictureIsAKeyFrame) {
  CodingHold& hold = *coding;
  hold.arm(true);
  join(visio_format::kAVC1, visio_format::kAVC1, visio_format::kRGB24, false);
  const Bytes key = annexBKeyFrame(0);
  ASSERT_TRUE(commitVideo(key));
  ASSERT_TRUE(hold.waitHeld());

  std::future<void> arrival = std::async(std::launch::async, [&] { core->onUserStatus("alice", true); });
  ASSERT_TRUE(endsWhileHeld(hold, arrival)) << "the arrival waited for the encode";

  const Bytes delta = annexBDeltaFrame(1);
  ASSERT_TRUE(commitVideo(delta));
  ASSERT_TRUE(waitUntil([&] { return sent("SendVideo").size() == 2; }));
  EXPECT_EQ(sent("SendVideo")[1].bytes, delta);
  EXPECT_EQ(sent("SendVideo")[1].arguments, "key");
  // Asked for once, the key frame is made once.
  const Bytes next = annexBDeltaFrame(2);
  ASSERT_TRUE(commitVideo(next));
  ASSERT_TRUE(waitUntil([&] { return sent("SendVideo").size() == 3; }));
  EXPECT_EQ(sent("SendVideo")[2].arguments, "delta");
}

// A decode can take long too, under the decoder's lock: the application's reader of decoded video never waits for it.
TEST_F(MediaPipelineTest, TheReaderOfDecodedVideoNeverWaitsForAHeldDecode) {
  CodingHold& hold = *coding;
  join(visio_format::kXviD, visio_format::kYV12, visio_format::kRGB24);
  uint32_t index = 0;
  const auto commitWhileFree = [&] {
    if (index < 120 && !core->isVideoInputBusy()) commitVideo(yv12Frame(kWidth, kHeight, index++));
  };
  ASSERT_TRUE(waitUntil([&] {
    commitWhileFree();
    return !readVideo(0).empty();
  }));
  hold.arm(false);
  ASSERT_TRUE(waitUntil([&] {
    commitWhileFree();
    return hold.anyHeld();
  }));
  std::future<void> reader = std::async(std::launch::async, [&] {
    for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) readVideo(position);
  });
  EXPECT_TRUE(endsWhileHeld(hold, reader)) << "the reader waited for the decode";
}

// The pipeline on a fake clock that stands still unless the test moves it: whatever happens without a move was
// not waited for.
class MediaThreadClockTest : public MediaPipelineTest {
 protected:
  static constexpr std::chrono::milliseconds kVideoPeriod{66};

  ~MediaThreadClockTest() override { core->stopMediaThreads(); }

  // Encoded video packets waiting for the send thread.
  uint64_t queuedToSend() { return loggedFigure(" compressed input video buffers to process"); }

  // Commits a frame and waits until the encoder has queued it, the clock standing still.
  bool commitAndWaitEncoded(const Bytes& frame) {
    const uint64_t before = queuedToSend();
    return commitVideo(frame) && waitUntil([&] { return queuedToSend() == before + 1; });
  }

  testing_support::ScopedFakeClock clock;
};

TEST_F(MediaThreadClockTest, AQueuedFrameWakesTheEncoderAndALateSendCatchesUp) {
  join(visio_format::kAVC1, visio_format::kAVC1, visio_format::kRGB24, false);
  // The frame that starts the encoder is the first it encodes.
  ASSERT_TRUE(commitAndWaitEncoded(annexBKeyFrame(0)));
  ASSERT_TRUE(waitUntil([] { return threadRuns("SendVideoThread"); }));
  // The encoder waits for input up to its 20 ms pause: each frame is encoded while the clock stands still.
  for (uint8_t mark = 1; mark <= 4; ++mark) ASSERT_TRUE(commitAndWaitEncoded(annexBDeltaFrame(mark)));
  EXPECT_TRUE(sent("SendVideo").empty());
  const uint64_t queued = queuedToSend();

  // On time: one packet a period.
  for (uint64_t period = 1; period <= 2; ++period) {
    clock->advance(kVideoPeriod);
    ASSERT_TRUE(waitUntil([&] { return sent("SendVideo").size() == period; }));
    // The packet leaves the queue just after it is handed to the filter.
    EXPECT_TRUE(waitUntil([&] { return queuedToSend() == queued - period; }));
  }
  // A wake-up three periods late sends the three packets due.
  clock->advance(kVideoPeriod * 3);
  ASSERT_TRUE(waitUntil([&] { return queuedToSend() == queued - 5; }));
  EXPECT_EQ(sent("SendVideo").size(), 5u);
  // The schedule goes on from the period end just passed: nothing leaves before the next one.
  clock->advance(kVideoPeriod - std::chrono::milliseconds(1));
  ASSERT_TRUE(commitAndWaitEncoded(annexBDeltaFrame(9)));
  EXPECT_EQ(sent("SendVideo").size(), 5u);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(waitUntil([&] { return sent("SendVideo").size() == 6; }));
}

TEST_F(MediaThreadClockTest, AReceivedPacketWakesTheDecoderBeforeItsPauseEnds) {
  join(visio_format::kXviD, visio_format::kVideoNone, visio_format::kVideoNone, false);
  const Bytes packet = speexPacket();
  ASSERT_FALSE(packet.empty());
  const auto receive = [&] { core->onReceiveAudioBuffer(packet.data(), static_cast<int32_t>(packet.size()), true); };
  const auto queuedReceived = [this] { return loggedFigure(" compressed output audio buffers to process"); };
  // All stored samples, taken: whether there were any.
  const auto takeDecoded = [this] {
    const LockableBufferData samples = core->lockOutputAudio(0);
    core->unlockOutputAudio(samples);
    return samples.data != nullptr;
  };
  // The clock stands still throughout. The first packet starts the decoder, which decodes it.
  receive();
  ASSERT_TRUE(waitUntil(takeDecoded));
  ASSERT_TRUE(waitUntil([&] {
    takeDecoded();
    return queuedReceived() == 0;
  }));
  // Each packet received is decoded before the decoder's pause ends.
  for (int round = 0; round < 3; ++round) {
    while (takeDecoded()) {
    }
    receive();
    ASSERT_TRUE(waitUntil(takeDecoded)) << round;
  }
}

TEST(MediaStatsTest, NoRateBeforeTheFirstWholeSecond) {
  VisioClientPrivate core(std::make_unique<FakeNetworkFilter>());
  LogCapture log;
  core.logStats();
  EXPECT_EQ(log.count("Video: 0.000000 frames/second (0 processed)"), 1u);
  EXPECT_EQ(log.count("Audio: 0.000000 frames/second (0 processed)"), 1u);
  EXPECT_EQ(log.count("0 uncompressed output video buffers to process in pos 3"), 1u);
}

TEST(MediaBusyTest, VideoInputIsBusyAboveOneFrameAndDroppedAboveThree) {
  struct Case {
    int frames;
    bool busy;
    uint64_t left;
  };
  const Case cases[] = {{4, true, 0}, {2, true, 2}, {1, false, 1}, {0, false, 0}};
  for (const Case& test : cases) {
    LockableBuffer frames;
    frames.reset(false, 10000);
    for (int index = 0; index < test.frames; ++index) frames.unlock(frames.lock(100, true));
    EXPECT_EQ(VisioClientPrivate::isVideoInputBusy(frames), test.busy) << test.frames;
    EXPECT_EQ(frames.getCount(), test.left) << test.frames;
  }
}

TEST(MediaBusyTest, AudioInputIsBusyByFillOrQueuedPackets) {
  struct Case {
    uint64_t fillPercent;
    int packets;
    bool busy;
    bool samplesKept;
    bool packetsKept;
  };
  const Case cases[] = {
      {60, 1, true, true, true}, {80, 1, true, false, true}, {50, 2, false, true, true},
      {0, 3, true, true, true},  {10, 7, true, true, false}, {76, 0, true, false, true},
  };
  for (const Case& test : cases) {
    LockableBuffer samples;
    samples.reset(true, 1000);
    if (test.fillPercent > 0) samples.unlock(samples.lock(test.fillPercent * 10, true));
    LockableBuffer packets;
    packets.reset(false, 10000);
    for (int index = 0; index < test.packets; ++index) packets.unlock(packets.lock(40, true));
    EXPECT_EQ(VisioClientPrivate::isAudioInputBusy(samples, packets), test.busy) << test.fillPercent;
    EXPECT_EQ(samples.getAvailable(), test.samplesKept ? test.fillPercent * 10 : 0) << test.fillPercent;
    EXPECT_EQ(packets.getCount(), test.packetsKept ? uint64_t(test.packets) : 0) << test.fillPercent;
  }
}

TEST_F(MediaPipelineTest, WhileMutedReceivedAudioIsDroppedAndSilenceIsSent) {
  join(visio_format::kXviD, visio_format::kVideoNone, visio_format::kVideoNone);
  core->setAudioMuted(true);
  uint32_t index = 0;
  ASSERT_TRUE(waitUntil([&] {
    commitAudio(tone(index++));
    return sent("SendAudio").size() >= 10;
  }));
  ASSERT_TRUE(filter->waitIdle());
  EXPECT_FALSE(core->lockOutputAudio(0).data);

  SpeexCodec decoder;
  decoder.setInputRate(kSessionRate);
  decoder.setOutputRate(kSessionRate);
  decoder.setBitsPerSample(16);
  decoder.setOutputFormat(visio_format::kPcm);
  ASSERT_TRUE(decoder.decompressBegin());
  for (const FakeFilterCall& call : sent("SendAudio")) {
    ASSERT_TRUE(decoder.setInput(call.bytes));
    ASSERT_TRUE(decoder.decompress());
    const std::span<const uint8_t> pcm = decoder.output();
    for (size_t offset = 0; offset + 1 < pcm.size(); offset += 2) {
      int16_t sample = 0;
      std::memcpy(&sample, pcm.data() + offset, 2);
      ASSERT_LT(std::abs(sample), 500) << "at byte " << offset;
    }
  }
}

TEST_F(MediaPipelineTest, PositionsOutsideTheFourAndOversizedFramesAreRefused) {
  join(visio_format::kAVC1, visio_format::kAVC1, visio_format::kAVC1, false);
  LogCapture log;
  const Bytes key = annexBKeyFrame(1);
  for (const int32_t position : {4, -1}) {
    EXPECT_FALSE(core->lockOutputVideo(position).data);
    EXPECT_EQ(log.count("No video position " + std::to_string(position)), 1u);
  }
  core->onReceiveVideoBuffer(4, key.data(), static_cast<int32_t>(key.size()), true);
  core->onReceiveVideoBuffer(0, key.data(), -1, true);
  EXPECT_EQ(log.countStartingWith("Dropped a received video frame"), 2u);

  // A frame longer than the encoder's input buffer goes no further.
  ASSERT_TRUE(commitVideo(annexBKeyFrame(2)));
  ASSERT_TRUE(waitUntil([this] { return !sent("SendVideo").empty(); }));
  const uint64_t frameSize = visio_format::frameSize(visio_format::kAVC1, kWidth, kHeight);
  ASSERT_TRUE(commitVideo(Bytes(frameSize + 1, 0)));
  ASSERT_TRUE(waitUntil([&log] { return log.countStartingWith("Dropped a frame of ") == 1; }));
  for (const FakeFilterCall& call : sent("SendVideo")) EXPECT_NE(call.bytes.size(), frameSize + 1);
}

TEST_F(MediaPipelineTest, ReceivedMediaLongerThanTheDecoderInputAreDropped) {
  join(visio_format::kXviD, visio_format::kYV12, visio_format::kRGB24, false);
  core->setJoinedMedia(false);  // no thread: the steps below run here
  ASSERT_TRUE(core->setupVideoDecompressCodec(0));
  ASSERT_TRUE(core->setupAudioDecompressCodec());
  LogCapture log;
  // One decoder input buffer holds a frame of the session's size (3 bytes a pixel) or a second of samples.
  const Bytes frame(visio_format::frameSize(visio_format::kXviD, kWidth, kHeight) + 1, 0);
  core->onReceiveVideoBuffer(0, frame.data(), static_cast<int32_t>(frame.size()), true);
  EXPECT_TRUE(core->uncompressVideoBuffer(0));
  EXPECT_EQ(log.countStartingWith("Dropped a received frame of " + std::to_string(frame.size()) + " bytes"), 1u);
  EXPECT_TRUE(readVideo(0).empty());

  const Bytes packet(kSessionRate * 2 + 1, 0);
  core->onReceiveAudioBuffer(packet.data(), static_cast<int32_t>(packet.size()), true);
  EXPECT_TRUE(core->uncompressAudioBuffer());
  EXPECT_EQ(log.countStartingWith("Dropped a received audio packet of " + std::to_string(packet.size()) + " bytes"),
            1u);
  EXPECT_FALSE(core->lockOutputAudio(0).data);
  core->endVideoDecompressCodec(0);
  core->endAudioDecompressCodec();
}

TEST_F(MediaPipelineTest, StoppingEndsEveryMediaThreadAndTheNextStartIsFresh) {
  join(visio_format::kXviD, visio_format::kYV12, visio_format::kRGB24);
  // Every thread runs once the first encoded frame came back, a few XviD encodes after the first commit (the encoder
  // holds back the frames it may code as B-frames). Each encode needs all its threads, one per core, to get a core:
  // on a starved machine one takes seconds, so the waits for encoded frames are generous; each ends as soon as the
  // frame comes.
  constexpr std::chrono::seconds kEncodes{60};
  uint32_t index = 0;
  const auto captureUntil = [&](const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
          if (!core->isVideoInputBusy()) commitVideo(yv12Frame(kWidth, kHeight, index++));
          commitAudio(tone(index));
          return condition();
        },
        kEncodes);
  };
  ASSERT_TRUE(captureUntil([] { return std::all_of(std::begin(kMediaThreads), std::end(kMediaThreads), threadRuns); }));
  // Left as the leave does it.
  core->setJoinedMedia(false);
  core->stopMediaThreads();
  EXPECT_TRUE(waitUntil(noMediaThreadRuns));
  // Left: nothing can be committed, and no late frame starts a thread.
  const LockableBufferData region = core->lockInputVideo(0);
  EXPECT_FALSE(region.data);
  core->unlockInputVideo(region);
  const Bytes packet(30, 1);
  core->onReceiveAudioBuffer(packet.data(), 30, true);
  EXPECT_FALSE(threadRuns("UncompressAudioThread"));

  const size_t sentBefore = sent("SendVideo").size();
  core->setJoinedMedia(true);
  EXPECT_FALSE(core->lockOutputAudio(0).data);
  ASSERT_TRUE(captureUntil([&] { return sent("SendVideo").size() > sentBefore; }));
  EXPECT_EQ(sent("SendVideo")[sentBefore].arguments, "key");
}

TEST_F(MediaPipelineTest, CaptureRenderAndStopTogether) {
  join(visio_format::kXviD, visio_format::kYV12, visio_format::kRGB24);
  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (uint32_t index = 0; !done; ++index) {
      commitVideo(yv12Frame(kWidth, kHeight, index));
      commitAudio(tone(index));
      core->isVideoInputBusy();
      core->isAudioInputBusy();
    }
  });
  std::thread render([&] {
    while (!done) {
      readVideo(0);
      const LockableBufferData samples = core->lockOutputAudio(0);
      core->unlockOutputAudio(samples);
    }
  });
  ASSERT_TRUE(waitUntil([this] { return sent("SendAudio").size() >= 5; }));
  for (int round = 0; round < 3; ++round) {
    core->stopMediaThreads();
    core->logStats();
    core->setJoinedMedia(true);
  }
  done = true;
  capture.join();
  render.join();
  core->stopMediaThreads();
  EXPECT_TRUE(waitUntil(noMediaThreadRuns));
}

// Each drop summary's count, and its lines, by cause.
struct DropSummaries {
  std::map<std::string, uint64_t> dropped;
  std::map<std::string, size_t> lines;
};

DropSummaries dropSummariesIn(const std::vector<std::string>& lines) {
  static const std::string kStart = "Dropped ";
  static const std::string kSince = " since the last report: ";
  DropSummaries found;
  for (const std::string& line : lines) {
    const size_t since = line.find(kSince);
    const size_t source = line.rfind(" (last from ");
    if (line.rfind(kStart, 0) != 0 || since == std::string::npos || source == std::string::npos || source < since)
      continue;
    const std::string cause = line.substr(since + kSince.size(), source - since - kSince.size());
    found.dropped[cause] += std::stoull(line.substr(kStart.size()));
    ++found.lines[cause];
  }
  return found;
}

// A flood of hostile audio packets at the media receive, as the media socket hands them on in plain UDP from
// anyone: every drop is counted under its cause and logged as a few summary lines, never one line each.
TEST_F(MediaPipelineTest, AFloodOfHostileAudioIsLoggedAsSummariesThatKeepEveryCount) {
  // Rounds a second apart, each faster than the decoder, which then empties the queue: the packets beyond the
  // queue's room are refused, the others reach the decoder, which refuses them all.
  constexpr int kRounds = 20;
  constexpr int kPacketsPerRound = 400;
  constexpr uint64_t kFlood = uint64_t{kRounds} * kPacketsPerRound;
  const std::string kNoRoomInQueue = "beyond the resting size in Compressed output audio";
  const std::string kBadFrameCount = "frame count out of range";
  testing_support::ScopedFakeClock clock;
  join(visio_format::kXviD, visio_format::kYV12, visio_format::kRGB24, false);
  core->setJoinedMedia(false);  // no thread: the decoder runs here
  ASSERT_TRUE(core->setupAudioDecompressCodec());

  LogCapture log;
  // A datagram's worth of bytes announcing 107 Speex frames, more than a packet may hold.
  Bytes packet(1132, 0x5A);
  packet[0] = 107;
  for (int round = 0; round < kRounds; ++round) {
    for (int index = 0; index < kPacketsPerRound; ++index)
      core->onReceiveAudioBuffer(packet.data(), static_cast<int32_t>(packet.size()), true);
    // At most one packet a call: as many calls as packets empty the queue.
    for (int index = 0; index < kPacketsPerRound; ++index) core->uncompressAudioBuffer();
    if (round == 0) {
      // The first drop of each cause is logged at once.
      const DropSummaries first = dropSummariesIn(log.lines());
      for (const std::string& cause : {kNoRoomInQueue, kBadFrameCount}) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(first.lines.count(cause) ? first.lines.at(cause) : 0u, 1u);
        EXPECT_EQ(first.dropped.count(cause) ? first.dropped.at(cause) : 0u, 1u);
      }
    }
    clock->advance(std::chrono::seconds(1));
  }
  // The end of the stream logs what each cause still counts.
  core->endAudioDecompressCodec();

  const std::vector<std::string> lines = log.lines();
  const DropSummaries summaries = dropSummariesIn(lines);
  std::printf("%llu hostile audio packets in %d s: %zu log lines\n", static_cast<unsigned long long>(kFlood), kRounds,
              lines.size());
  for (const auto& [cause, count] : summaries.dropped)
    std::printf("  %s: %llu dropped in %zu lines\n", cause.c_str(), static_cast<unsigned long long>(count),
                summaries.lines.at(cause));
  EXPECT_LT(lines.size(), 100u);
  ASSERT_EQ(summaries.dropped.size(), 2u);
  // A packet the queue had no room for is counted there alone; every other one reached the decoder.
  const uint64_t refused = summaries.dropped.at(kNoRoomInQueue);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(summaries.dropped.at(kBadFrameCount) + refused, kFlood);
  // The first line at once, then at most one each interval, then the rest at the end.
  const size_t mostLines = 1 + kRounds / ZenDropCounter::kInterval.count() + 1;
  for (const auto& [cause, count] : summaries.lines) EXPECT_LE(count, mostLines) << cause;
}

// Each queue of the receive path refuses a write when full: the refusal is counted once, under the queue that
// refused it, and nothing else logs it.
TEST_F(MediaPipelineTest, AWriteAFullQueueRefusedIsCountedOnce) {
  join(visio_format::kAVC1, visio_format::kAVC1, visio_format::kAVC1, false);
  core->setJoinedMedia(false);  // no thread: the steps below run here
  const Bytes audio = speexPacket();
  ASSERT_FALSE(audio.empty());
  const Bytes video = annexBKeyFrame(1);
  const auto receiveAudio = [&] { core->onReceiveAudioBuffer(audio.data(), static_cast<int32_t>(audio.size()), true); };
  const struct {
    const char* queue;
    std::function<void()> offer;
  } cases[] = {
      {"Compressed output audio", receiveAudio},
      {"Compressed output video 0",
       [&] { core->onReceiveVideoBuffer(0, video.data(), static_cast<int32_t>(video.size()), true); }},
      // Each packet received is decoded at once: the decoded samples fill the queue the application reads.
      {"Uncompressed output audio",
       [&] {
         receiveAudio();
         core->uncompressAudioBuffer();
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.queue);
    ASSERT_TRUE(core->setupAudioDecompressCodec());
    LogCapture log;
    const std::string refusal = "beyond the resting size in " + std::string(test.queue) + " ";
    const auto refused = [&] {
      const std::vector<std::string> lines = log.lines();
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(refusal) != std::string::npos; });
    };
    for (int offered = 0; offered < 100000 && !refused(); ++offered) test.offer();
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines.front().rfind("Dropped 1 write(s) since the last report: " + refusal, 0), 0u) << lines.front();
    core->endAudioDecompressCodec();
    core->endVideoDecompressCodec(0);
  }
}

}  // namespace
