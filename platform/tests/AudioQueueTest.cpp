/*
 * Runs a capture queue and a playback queue against a simulated audio device and checks what
 * passes through them. Advancing the fake clock makes slices due, the callbacks run on other
 * threads, and the tests wait until the expected number has arrived. QueueClient opens both
 * queues, records each buffer captured or filled and offers hooks inside the callbacks. The
 * device's settings and recording are shared by the process, so the fixture resets them around
 * each test.
 */
#include "AudioDeviceControl.h"
#include "AudioQueue.h"
#include "AudioSession.h"
#include "AudioTestSupport.h"
#include "FakeClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace {

using platform::AudioDeviceControl;
using platform::AudioDeviceStep;
using platform::AudioQueue;
using platform::AudioQueueBufferRef;
using platform::OSStatus;
using testing_support::pcmAt;

// One capture callback as seen by the client, with the samples copied out because the buffer is
// used again.
struct Capture {
  double sampleTime;
  uint32_t packets;
  std::vector<int16_t> samples;
};

// The capture and playback queues set up the way the application sets them up, with three buffers of 2048 bytes
// each; the callbacks record what they see and give, and enqueue their buffer again unless told not to.
class QueueClient {
 public:
  // Stops at the first step that fails and returns its status, leaving what was opened so far for
  // close to take down.
  OSStatus open(double captureRate, double playbackRate) {
    OSStatus status;
    input = AudioQueue::newInput(
        pcmAt(captureRate),
        [this](AudioQueue& queue, AudioQueueBufferRef buffer, const platform::AudioTimeStamp& time, uint32_t packets) {
          captured(queue, buffer, time, packets);
        },
        status);
    if (status) return status;
    for (int i = 0; i < 3; ++i) {
      AudioQueueBufferRef buffer;
      if ((status = input->allocateBuffer(2048, buffer))) return status;
      if ((status = input->enqueueBuffer(buffer))) return status;
    }
    if ((status = input->start())) return status;
    output = AudioQueue::newOutput(
        pcmAt(playbackRate), [this](AudioQueue& queue, AudioQueueBufferRef buffer) { played(queue, buffer); }, status);
    if (status) return status;
    for (int i = 0; i < 3; ++i) {
      AudioQueueBufferRef buffer;
      if ((status = output->allocateBuffer(2048, buffer))) return status;
      // Playback buffers must hold samples before they are enqueued, so the first three fills
      // happen here, ahead of any callback.
      fill(buffer);
      if ((status = output->enqueueBuffer(buffer))) return status;
    }
    if ((status = output->prime())) return status;
    return output->start();
  }

  // Copes with queues that were not opened and may be called twice, since TearDown calls it again
  // after a test that has closed the client itself.
  void close() {
    for (auto* queue : {&output, &input}) {
      if (!*queue) continue;
      (*queue)->flush();
      (*queue)->stop(true);
      (*queue)->dispose(true);
      queue->reset();
    }
  }

  std::vector<Capture> captures() {
    std::lock_guard guard(lock);
    return captured_;
  }
  std::vector<std::vector<int16_t>> filled() {
    std::lock_guard guard(lock);
    return filled_;
  }

  std::unique_ptr<AudioQueue> input;
  std::unique_ptr<AudioQueue> output;
  // Atomic because the capture callback reads it on a thread other than the test's.
  std::atomic<bool> reenqueueCaptures{true};
  // Run inside the capture and playback callbacks once their buffer is enqueued again.
  std::function<void(AudioQueue&)> onCaptured;
  std::function<void(AudioQueue&)> onPlayed;

 private:
  void captured(AudioQueue& queue, AudioQueueBufferRef buffer, const platform::AudioTimeStamp& time, uint32_t packets) {
    auto* samples = static_cast<int16_t*>(buffer->audioData);
    {
      // The samples are copied before the buffer is enqueued again; after that the queue may
      // overwrite them.
      std::lock_guard guard(lock);
      captured_.push_back({time.sampleTime, packets, {samples, samples + buffer->audioDataByteSize / 2}});
    }
    if (reenqueueCaptures) {
      EXPECT_EQ(queue.enqueueBuffer(buffer), 0);
    }
    // Runs a copy of the hook, because a hook may replace or clear the member while it is running,
    // which would destroy the function being executed.
    if (auto hook = onCaptured) hook(queue);
  }

  void played(AudioQueue& queue, AudioQueueBufferRef buffer) {
    fill(buffer);
    EXPECT_EQ(queue.enqueueBuffer(buffer), 0);
    if (auto hook = onPlayed) hook(queue);
  }

  // A pattern of its own for each buffer filled, so that the recording shows which fill it came from.
  void fill(AudioQueueBufferRef buffer) {
    std::lock_guard guard(lock);
    auto* samples = static_cast<int16_t*>(buffer->audioData);
    // Fill 0 holds 0 to 1023, fill 1 holds 1000 to 2023, and so on. The ranges overlap slightly,
    // but each fill starts at another value; from fill 33 on the mark wraps into the negative
    // numbers.
    int16_t mark = static_cast<int16_t>(filled_.size() * 1000);
    for (uint32_t i = 0; i < 1024; ++i) samples[i] = static_cast<int16_t>(mark + i);
    buffer->audioDataByteSize = 2048;
    filled_.emplace_back(samples, samples + 1024);
  }

  // Guards the two records below, which callbacks write while the test reads copies of them.
  std::mutex lock;
  std::vector<Capture> captured_;
  std::vector<std::vector<int16_t>> filled_;
};

class AudioQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioDeviceControl::reset();
    // Slices of 20 ms, on which the frame and slice counts in the tests rest: 960 frames at 48000
    // Hz, 320 at 16000 Hz.
    platform::AudioSession::shared().setPreferredIoBufferDuration(0.02);
  }
  void TearDown() override {
    client.close();
    AudioDeviceControl::reset();
  }

  // Declared before the client so that it is destroyed after it.
  testing_support::ScopedFakeClock clock;
  QueueClient client;
};

TEST_F(AudioQueueTest, EachIoDurationTakesOneBufferEachWay) {
  AudioDeviceControl::setInputSource(platform::AudioInputSource::sine(1000, 8000));
  ASSERT_EQ(client.open(48000, 44100), 0);
  clock->advance(std::chrono::milliseconds(100));
  // 100 ms hold five slices of 20 ms. The clock moves at once, but the callbacks need real time to
  // catch up.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return client.captures().size() == 5 && AudioDeviceControl::recording().slices().size() == 5; }));
  // Closed before the records are compared, so that no callback adds to them meanwhile.
  client.close();
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);

  auto captures = client.captures();
  ASSERT_EQ(captures.size(), 5u);
  std::vector<int16_t> expected(960);
  for (size_t slice = 0; slice < captures.size(); ++slice) {
    SCOPED_TRACE(slice);
    EXPECT_EQ(captures[slice].sampleTime, 960.0 * slice);
    EXPECT_EQ(captures[slice].packets, 960u);
    // The sine is computed from the absolute frame, so a slice that was lost, repeated or shifted
    // would not match.
    platform::AudioInputSource::sine(1000, 8000).fill(960 * slice, 48000, expected);
    EXPECT_EQ(captures[slice].samples, expected);
  }
  // The three primed buffers play first, then the refills in the order they were made.
  auto played = AudioDeviceControl::recording().slices();
  auto filled = client.filled();
  ASSERT_EQ(played.size(), 5u);
  // There may be more fills than slices played, since refilled buffers can still be waiting in the
  // queue.
  ASSERT_GE(filled.size(), 5u);
  for (size_t slice = 0; slice < played.size(); ++slice) {
    SCOPED_TRACE(slice);
    EXPECT_EQ(played[slice].sampleTime, 1024.0 * slice);
    EXPECT_EQ(played[slice].samples, filled[slice]);
  }
}

TEST_F(AudioQueueTest, EveryFailedStepReturnsItsStatusAndLeavesNoThread) {
  const AudioDeviceStep steps[] = {
      AudioDeviceStep::kNewInputQueue,    AudioDeviceStep::kAllocateBuffer, AudioDeviceStep::kEnqueueBuffer,
      AudioDeviceStep::kStartInputQueue,  AudioDeviceStep::kNewOutputQueue, AudioDeviceStep::kPrimeQueue,
      AudioDeviceStep::kStartOutputQueue,
  };
  // Lowered before each use, so the steps fail with -5001 to -5007 and a status left over from
  // another step cannot pass for the right one.
  OSStatus status = -5000;
  for (auto step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    AudioDeviceControl::reset();
    AudioDeviceControl::failStep(step, --status);
    QueueClient faulty;
    EXPECT_EQ(faulty.open(48000, 44100), status);
    // Must also clean up after an open that broke off halfway, for instance with the capture queue
    // running and no playback queue made.
    faulty.close();
    EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
  }
}

TEST_F(AudioQueueTest, ASliceWithoutBufferIsLost) {
  // Each of the three capture buffers is then used once and not given back.
  client.reenqueueCaptures = false;
  ASSERT_EQ(client.open(16000, 16000), 0);
  clock->advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return client.captures().size() == 3 && AudioDeviceControl::recording().slices().size() == 10; }));
  client.close();
  auto captures = client.captures();
  ASSERT_EQ(captures.size(), 3u) << "three buffers, ten slices";
  // The third slice starts at 2 times 320 frames. The playback side refills its buffers as usual
  // and reaches all ten slices.
  EXPECT_EQ(captures[2].sampleTime, 640);
}

TEST_F(AudioQueueTest, PauseKeepsThePosition) {
  // An interruption pauses the capture queue; its end starts it again.
  client.onCaptured = [&](AudioQueue& queue) {
    // Pauses on the first capture only; without this the restarted queue would pause again.
    client.onCaptured = nullptr;
    EXPECT_EQ(queue.pause(), 0);
  };
  ASSERT_EQ(client.open(16000, 16000), 0);
  clock->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(testing_support::waitUntil([&] { return !client.input->isRunning(); }));
  // Playback goes on through the pause, which shows that the full 100 ms have been worked off
  // before the captures are counted.
  ASSERT_TRUE(testing_support::waitUntil([&] { return AudioDeviceControl::recording().slices().size() == 5; }));
  EXPECT_EQ(client.captures().size(), 1u) << "nothing while paused";
  ASSERT_EQ(client.input->start(), 0);
  clock->advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing_support::waitUntil([&] { return client.captures().size() == 2; }));
  // The second slice follows the first directly, at 320: the time spent paused does not count in
  // the queue's position.
  EXPECT_EQ(client.captures()[1].sampleTime, 320);
}

TEST_F(AudioQueueTest, OnlyItsOwnBuffersHoldingSamplesAreEnqueued) {
  ASSERT_EQ(client.open(48000, 44100), 0);
  AudioQueueBufferRef foreign, empty, overfull, queued;
  ASSERT_EQ(client.input->allocateBuffer(64, foreign), 0);
  ASSERT_EQ(client.output->allocateBuffer(64, empty), 0);
  ASSERT_EQ(client.output->allocateBuffer(64, overfull), 0);
  // Two bytes, or one sample, more than the 64 bytes allocated.
  overfull->audioDataByteSize = 66;
  ASSERT_EQ(client.output->allocateBuffer(64, queued), 0);
  queued->audioDataByteSize = 64;
  // The first enqueue is accepted, so that the table below can try the same buffer a second time.
  ASSERT_EQ(client.output->enqueueBuffer(queued), 0);
  const struct {
    const char* name;
    AudioQueueBufferRef buffer;
    OSStatus status;
  } cases[] = {
      {"another queue's", foreign, platform::kAudioQueueErr_InvalidBuffer},
      {"none", nullptr, platform::kAudioQueueErr_InvalidBuffer},
      {"already queued", queued, platform::kAudioQueueErr_InvalidBuffer},
      {"empty", empty, platform::kAudioQueueErr_BufferEmpty},
      {"more than its room", overfull, platform::kAudioQueueErr_InvalidBuffer},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(client.output->enqueueBuffer(test.buffer), test.status);
  }
  // A single byte has no room for a 16-bit sample.
  EXPECT_EQ(client.output->allocateBuffer(1, foreign), platform::kAudio_ParamError);
}

TEST_F(AudioQueueTest, StopWaitsForTheCallbackInProgressAndMayComeFromIt) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  client.onPlayed = [&](AudioQueue&) {
    // Set for the next callback: this one blocks until the test releases it, and the one after the
    // restart stops its own queue from within.
    client.onPlayed = [](AudioQueue& queue) { queue.stop(true); };
    entered.set_value();
    released.wait();
  };
  ASSERT_EQ(client.open(48000, 44100), 0);
  // With capture stopped, the thread counts below concern the playback queue alone.
  ASSERT_EQ(client.input->stop(true), 0);
  clock->advance(std::chrono::milliseconds(20));
  entered.get_future().wait();
  // Called from another thread because it has to block while the callback is held. Not returning
  // within 50 ms shows that it waits; once released, it must return 0.
  auto paused = std::async(std::launch::async, [&] { return client.output->pause(); });
  EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(paused.get(), 0);
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);

  // Resumed, the next callback stops its own queue: nothing runs after it.
  ASSERT_EQ(client.output->start(), 0);
  clock->advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing_support::waitUntil([&] { return AudioDeviceControl::deviceThreads() == 0; }));
  // Another second would bring 50 more slices if the queue still ran. The two recorded are the one
  // before the pause and the one after the restart.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(AudioDeviceControl::recording().slices().size(), 2u);
  EXPECT_FALSE(client.output->isRunning());
}

}  // namespace
