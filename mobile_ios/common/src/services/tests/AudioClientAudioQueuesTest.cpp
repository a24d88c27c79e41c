/*
 * Runs the audio client with audio queues instead of audio units and checks, byte for byte, what
 * passes between the virtual device and the conference client's streams. Time moves by 20 ms
 * slices of the fake clock: each captured slice is 960 samples or 1920 bytes, each played one 2048
 * bytes. The client and the device work on other threads, so a test waits for a slice to arrive
 * before it reads a stream.
 */
#include "AudioClientFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using platform::AudioDeviceControl;
using platform::AudioSession;
using Event = RecordingAudioDelegate::Event;

class AudioClientAudioQueuesTest : public AudioClientFixture {
 protected:
  AudioClientAudioQueuesTest() { audio->setUseAudioUnits(false); }
};

TEST_F(AudioClientAudioQueuesTest, QueuesMoveSlicesAndAnInterruptionPausesCapture) {
  const auto sine = platform::AudioInputSource::sine(440, 10000);
  AudioDeviceControl::setInputSource(sine);
  ASSERT_TRUE(audio->start());
  EXPECT_TRUE(audio->isStarted());
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 2);
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));

  // The three playback buffers were filled with silence at the start; what is queued now follows them.
  const std::vector<uint8_t> queued = pattern(2 * 2048, 9);
  queueBytes(visio.outputAudio(), queued);
  ASSERT_TRUE(playSlices(5));
  // Waiting for playback does not cover capture, so the five captured slices (5 * 1920 = 9600
  // bytes) are awaited on their own before they are taken.
  ASSERT_TRUE(testing_support::waitUntil([&] { return visio.inputAudio().getAvailable() >= 5 * 1920u; }));
  EXPECT_EQ(takeBytes(visio.inputAudio()), sineBytes(sine, 5 * 960, 48000));
  std::vector<uint8_t> expected(5 * 2048, 0);
  std::copy(queued.begin(), queued.end(), expected.begin() + 3 * 2048);
  EXPECT_EQ(playedBytes(), expected);

  // A busy conference client drops the captured slice.
  std::atomic<int> captured{0};
  visio.setHook("isAudioInputBusy", [&] { ++captured; });
  const auto captureSlice = [&] {
    // The count is read before the clock moves, so a callback that runs at once still counts as
    // new.
    const int before = captured;
    clock->advance(std::chrono::milliseconds(20));
    return testing_support::waitUntil([&] { return captured > before; });
  };
  visio.script([](testing_support::FakeVisioResults& results) { results.audioInputBusy = true; });
  ASSERT_TRUE(captureSlice());
  visio.script([](testing_support::FakeVisioResults& results) { results.audioInputBusy = false; });
  ASSERT_TRUE(captureSlice());
  // Two slices were captured but one is queued: 3840 bytes here would mean the busy one was kept.
  ASSERT_TRUE(testing_support::waitUntil([&] { return visio.inputAudio().getAvailable() == 1920u; }));
  std::vector<int16_t> samples(7 * 960);
  sine.fill(0, 48000, samples);
  // Slices one to five were taken above and the sixth was dropped, so the bytes must be the
  // seventh's, samples 5760 to 6719.
  const auto* seventh = reinterpret_cast<const uint8_t*>(samples.data() + 6 * 960);
  EXPECT_EQ(takeBytes(visio.inputAudio()), std::vector<uint8_t>(seventh, seventh + 1920));

  // Capture pauses while the interruption lasts; playback goes on.
  AudioSession::shared().postInterruption(1);
  ASSERT_TRUE(playSlices(2));
  EXPECT_EQ(visio.inputAudio().getAvailable(), 0u);
  // Deactivated by hand, so that an active session below can come just from the client's handling
  // of the interruption's end.
  AudioSession::shared().setActive(false);
  AudioSession::shared().postInterruption(0);
  EXPECT_TRUE(AudioSession::shared().isActive());
  ASSERT_TRUE(playSlices(1));
  EXPECT_TRUE(testing_support::waitUntil([&] { return visio.inputAudio().getAvailable() == 1920u; }));

  audio->stop();
  EXPECT_FALSE(audio->isStarted());
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
  EXPECT_FALSE(AudioSession::shared().isActive());
  EXPECT_FALSE(observing());
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}, {"stopped", true}}));
  EXPECT_EQ(log.countStartingWith("Unable"), 0u);
}

TEST_F(AudioClientAudioQueuesTest, PlaybackBuffersTakeWholeBuffersOrPlaySilence) {
  ASSERT_TRUE(audio->start());
  const struct {
    const char* name;
    size_t queued;
    bool played;
  } cases[] = {{"fewer bytes queued", 2000, false}, {"a whole buffer", 2048, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    visio.outputAudio().clear();
    const std::vector<uint8_t> queued = pattern(test.queued, 4);
    queueBytes(visio.outputAudio(), queued);
    // The recording grows over both cases, so the fourth slice is found from where this case
    // began: bytes 6144 to 8191 after it.
    const size_t playedBefore = playedBytes().size();
    ASSERT_TRUE(playSlices(4));
    // The fourth slice plays the buffer the first slice's callback refilled.
    const std::vector<uint8_t> played = playedBytes();
    const std::vector<uint8_t> fourth(played.begin() + playedBefore + 3 * 2048, played.begin() + playedBefore + 4 * 2048);
    if (test.played) {
      EXPECT_EQ(fourth, queued);
    } else {
      EXPECT_EQ(fourth, std::vector<uint8_t>(2048, 0));
      EXPECT_EQ(visio.outputAudio().getAvailable(), test.queued) << "nothing consumed";
    }
  }
}

}  // namespace
