/*
 * Runs a voice processing audio unit against a simulated device, whose time is a fake clock and
 * whose faults, microphone and recording are set through AudioDeviceControl. UnitClient configures
 * and starts a unit; as the clock advances, a device thread calls its input callback, which
 * fetches the microphone samples with render(), and then its render callback, which supplies the
 * playback. The test thread waits for the number of slices it expects, closes the unit and
 * compares what both sides recorded. The device settings and the shared session are global, so the
 * fixture puts them back around each test.
 */
#include "AudioDeviceControl.h"
#include "AudioSession.h"
#include "AudioTestSupport.h"
#include "AudioUnit.h"
#include "FakeClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace {

using platform::AudioDeviceControl;
using platform::AudioDeviceStep;
using platform::AudioUnit;
using platform::OSStatus;
using testing_support::pcmAt;

// One callback's worth of audio. The time counts frames since the start, and frames is the number
// asked for, so samples can be shorter when the callback claimed fewer.
struct Slice {
  double sampleTime;
  uint32_t frames;
  std::vector<int16_t> samples;
};

// A client of the unit set up the way the application sets it up, recording what its two callbacks see and give.
class UnitClient {
 public:
  // What the render callback of the slice of that index does: the frames it claims to have written (none: all
  // asked) and the status it returns.
  struct Playback {
    // May exceed the request: 5000 claimed for a slice of 882 frames tests that the device stops
    // at the end of its buffer.
    std::optional<uint32_t> claimedFrames;
    OSStatus status = 0;
  };

  // Returns the status of the first failing call, with the unit up to there.
  OSStatus open(double captureRate, double playbackRate) {
    using namespace platform;
    OSStatus status;
    unit = AudioUnit::newInstance(
        {kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO, kAudioUnitManufacturer_System}, status);
    if (status) return status;
    // Element 1 is the microphone side and element 0 the speaker side. The value's type matters as
    // well as its place, hence 1u and not 1.
    if ((status = unit->setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 1u))) return status;
    if ((status = unit->setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, 1u))) return status;
    // This callback is only told that input is ready; captured() has to fetch the samples itself.
    if ((status = unit->setProperty(kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                    [this](auto& flags, auto& time, uint32_t bus, uint32_t frames, auto*) {
                                      return captured(flags, time, bus, frames);
                                    }))) {
      return status;
    }
    if ((status = unit->setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                    [this](auto&, auto& time, uint32_t, uint32_t frames, auto* list) {
                                      return played(time, frames, *list);
                                    }))) {
      return status;
    }
    // The client's formats sit on the inner side of each element: the output scope of element 1,
    // where captured samples leave the unit, and the input scope of element 0, where playback
    // enters it.
    if ((status = unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, pcmAt(captureRate)))) {
      return status;
    }
    if ((status = unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, pcmAt(playbackRate)))) {
      return status;
    }
    // The unit need not allocate a capture buffer, because captured() passes its own area to
    // render().
    if ((status = unit->setProperty(kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, 1, 0u))) {
      return status;
    }
    // Comes after the properties, since an initialised unit refuses them with
    // kAudioUnitErr_Initialized.
    if ((status = unit->initialize())) return status;
    return unit->start();
  }

  // Stops and disposes of the unit, returning the first failing status; the unit is forgotten anyway.
  OSStatus close() {
    // All three calls run even when an earlier one fails, so that a failing stop does not keep the
    // unit from being disposed of. With 0, -4012 and 0 the result is -4012. The unit must exist:
    // after a close it is null until the next open.
    OSStatus stopped = unit->stop();
    OSStatus uninitialized = unit->uninitialize();
    OSStatus disposed = unit->dispose();
    unit.reset();
    return stopped ? stopped : uninitialized ? uninitialized : disposed;
  }

  // The three getters return copies taken under the lock, because the device thread may append
  // while the test compares.
  std::vector<Slice> capturedSlices() {
    std::lock_guard guard(lock);
    return inputs;
  }
  std::vector<Slice> playedSlices() {
    std::lock_guard guard(lock);
    return outputs;
  }
  std::vector<OSStatus> renderStatuses() {
    std::lock_guard guard(lock);
    return statuses;
  }

  std::unique_ptr<AudioUnit> unit;
  // Indexed by the number of the render callback; slices past the end get the default plan. The
  // device thread reads it while the test does not lock, so fill it before open().
  std::vector<Playback> playback;
  // Run inside the input callback once its slice is recorded.
  std::function<void()> onCapture;

 private:
  // Fetches the slice with render() and hands render's status back to the unit. A failed render
  // leaves a status but no slice, so statuses can be longer than inputs.
  OSStatus captured(platform::AudioUnitRenderActionFlags& flags, const platform::AudioTimeStamp& time, uint32_t bus,
                    uint32_t frames) {
    // Built anew for each call, because render() lowers dataByteSize to what it wrote. It starts
    // at 10240 bytes and comes back as 1920 for a slice of 960 frames.
    platform::AudioBufferList list{{{1, sizeof(area), area}}};
    OSStatus status = unit->render(flags, time, bus, frames, list);
    {
      // The lock ends before the hook runs, as a hook may block or stop the unit and the getters
      // must stay usable meanwhile.
      std::lock_guard guard(lock);
      statuses.push_back(status);
      if (status == 0) inputs.push_back({time.sampleTime, frames, {area, area + list.buffers[0].dataByteSize / 2}});
    }
    // A copy, as the hook may clear itself.
    if (auto hook = onCapture) hook();
    return status;
  }

  // Fills the whole slice with a known pattern, then reports the size and status the plan asks
  // for. The samples are written even when the status is a failure, so the device has something
  // real to replace with silence.
  OSStatus played(const platform::AudioTimeStamp& time, uint32_t frames, platform::AudioBufferList& list) {
    std::lock_guard guard(lock);
    size_t index = outputs.size();
    Playback plan = index < playback.size() ? playback[index] : Playback{};
    auto* samples = static_cast<int16_t*>(list.buffers[0].data);
    // A pattern of its own for each slice, so that the recording shows which slice it came from.
    for (uint32_t i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(index * 1000 + i);
    uint32_t written = plan.claimedFrames.value_or(frames);
    // The claim goes to the device unclipped, 10000 bytes for 5000 frames, while the recorded copy
    // below stops at the frames asked for.
    list.buffers[0].dataByteSize = written * 2;
    outputs.push_back({time.sampleTime, frames, {samples, samples + std::min(written, frames)}});
    return plan.status;
  }

  // Guards the three vectors below, which the device thread fills and the test thread reads.
  std::mutex lock;
  // Room for 5120 frames, well above the 960 of a 20 ms slice at 48000.
  int16_t area[5120];
  std::vector<Slice> inputs;
  std::vector<Slice> outputs;
  std::vector<OSStatus> statuses;
};

class AudioUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioDeviceControl::reset();
    // The shared session outlives a test, and one test sets 0.01, so the 20 ms that the slice
    // sizes below are based on is set again here.
    platform::AudioSession::shared().setPreferredIoBufferDuration(0.02);
  }
  void TearDown() override { AudioDeviceControl::reset(); }

  // Declared before the client and so destroyed after it: a unit left open by a failed assertion
  // goes away while the fake clock is still in place.
  testing_support::ScopedFakeClock clock;
  testing_support::TemporaryDirectory folder;
  UnitClient client;
};

// With 20 ms slices, 100 ms make five. A slice has 48000 * 0.02 = 960 frames on the capture side
// and 44100 * 0.02 = 882 on the playback side.
TEST_F(AudioUnitTest, HundredMillisecondsGiveFiveSlicesEachWay) {
  AudioDeviceControl::setInputSource(platform::AudioInputSource::sine(440, 10000));
  // Short, failed and over-long answers of the render callback.
  client.playback = {{}, {400, 0}, {}, {200, -1}, {5000, 0}};
  ASSERT_EQ(client.open(48000, 44100), 0);
  clock->advance(std::chrono::milliseconds(100));
  // A slice is recorded after its render callback, which itself follows the input callback, so
  // five recorded slices mean that both callbacks have run five times.
  ASSERT_TRUE(testing_support::waitUntil([&] { return AudioDeviceControl::recording().slices().size() == 5; }));
  ASSERT_EQ(client.close(), 0);
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);

  auto inputs = client.capturedSlices();
  ASSERT_EQ(inputs.size(), 5u);
  for (size_t slice = 0; slice < inputs.size(); ++slice) {
    SCOPED_TRACE(slice);
    EXPECT_EQ(inputs[slice].frames, 960u);
    EXPECT_EQ(inputs[slice].sampleTime, 960.0 * slice);
    ASSERT_EQ(inputs[slice].samples.size(), 960u);
    // One sine across the slices: each sample where the wave is at its frame index.
    for (size_t i = 0; i < 960; ++i) {
      double frame = 960.0 * slice + i;
      // The tolerance of one step leaves room for turning the wave into whole numbers.
      ASSERT_NEAR(inputs[slice].samples[i], 10000 * std::sin(2 * std::numbers::pi * 440 * frame / 48000), 1.0) << i;
    }
  }

  auto outputs = client.playedSlices();
  auto recorded = AudioDeviceControl::recording().slices();
  ASSERT_EQ(outputs.size(), 5u);
  ASSERT_EQ(recorded.size(), 5u);
  const std::vector<int16_t> silence(882, 0);
  for (size_t slice = 0; slice < outputs.size(); ++slice) {
    SCOPED_TRACE(slice);
    EXPECT_EQ(outputs[slice].frames, 882u);
    // The time moves on by the frames asked for, not those delivered: slice 2 starts at 1764
    // although slice 1 gave 400 frames.
    EXPECT_EQ(outputs[slice].sampleTime, 882.0 * slice);
    EXPECT_EQ(recorded[slice].sampleTime, 882.0 * slice);
  }
  EXPECT_EQ(recorded[0].samples, outputs[0].samples);
  // A short answer is recorded at its own length and is not padded to 882.
  EXPECT_EQ(recorded[1].samples.size(), 400u);
  EXPECT_EQ(recorded[1].samples, outputs[1].samples);
  EXPECT_EQ(recorded[2].samples, outputs[2].samples);
  EXPECT_EQ(recorded[3].samples, silence) << "a failed render plays silence";
  EXPECT_EQ(recorded[4].samples, outputs[4].samples) << "no more than the buffer holds";
  EXPECT_EQ(recorded[4].samples.size(), 882u);
}

TEST_F(AudioUnitTest, SlicesFollowTheSessionDurationAndComeOnlyWhenDue) {
  platform::AudioSession::shared().setPreferredIoBufferDuration(0.01);
  ASSERT_EQ(client.open(16000, 8000), 0);
  // Slices fall due at 10, 20 and 30 ms, and this stops one microsecond before the third.
  clock->advance(std::chrono::microseconds(29'999));
  ASSERT_TRUE(testing_support::waitUntil([&] { return client.playedSlices().size() == 2; }));
  ASSERT_EQ(client.close(), 0);
  // The unit is closed by now, so a whole second more must not add a slice to the two.
  clock->advance(std::chrono::seconds(1));
  auto inputs = client.capturedSlices();
  auto outputs = client.playedSlices();
  ASSERT_EQ(inputs.size(), 2u);
  ASSERT_EQ(outputs.size(), 2u);
  // 16000 * 0.01 = 160 frames in, and 8000 * 0.01 = 80 out.
  EXPECT_EQ(inputs[1].frames, 160u);
  EXPECT_EQ(outputs[1].frames, 80u);
  EXPECT_EQ(inputs[1].samples, std::vector<int16_t>(160, 0)) << "silence by default";
}

TEST_F(AudioUnitTest, EveryFailedStepReturnsItsStatusAndLeavesNoThread) {
  const struct {
    AudioDeviceStep step;
    // Tells whether the fault shows up in open() or later in close(), which needs a unit that has
    // started.
    bool duringOpen;
  } steps[] = {
      {AudioDeviceStep::kNewInstance, true},
      {AudioDeviceStep::kEnableInputIO, true},
      {AudioDeviceStep::kEnableOutputIO, true},
      {AudioDeviceStep::kSetInputCallback, true},
      {AudioDeviceStep::kSetRenderCallback, true},
      {AudioDeviceStep::kSetCaptureFormat, true},
      {AudioDeviceStep::kSetPlaybackFormat, true},
      {AudioDeviceStep::kShouldAllocateBuffer, true},
      {AudioDeviceStep::kInitialize, true},
      {AudioDeviceStep::kStart, true},
      {AudioDeviceStep::kStop, false},
      {AudioDeviceStep::kUninitialize, false},
      {AudioDeviceStep::kDispose, false},
  };
  OSStatus status = -4000;
  for (const auto& test : steps) {
    SCOPED_TRACE(static_cast<int>(test.step));
    AudioDeviceControl::reset();
    // A new code for each step, from -4001 on, so a status left from an earlier row cannot pass
    // for this one.
    AudioDeviceControl::failStep(test.step, --status);
    UnitClient faulty;
    if (test.duringOpen) {
      EXPECT_EQ(faulty.open(48000, 44100), status);
      // Dropped without a stop, to check that destroying a half-opened unit leaves no thread
      // either.
      faulty.unit.reset();
    } else {
      ASSERT_EQ(faulty.open(48000, 44100), 0);
      // Lets one slice through, so that the device thread is known to be at work when close()
      // meets the fault.
      clock->advance(std::chrono::milliseconds(20));
      ASSERT_TRUE(testing_support::waitUntil([&] { return faulty.playedSlices().size() == 1; }));
      EXPECT_EQ(faulty.close(), status);
    }
    EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
  }
}

TEST_F(AudioUnitTest, AFailedRenderHandsNothingOver) {
  AudioDeviceControl::failStep(AudioDeviceStep::kRender, -10863);
  ASSERT_EQ(client.open(48000, 44100), 0);
  clock->advance(std::chrono::milliseconds(40));
  // Waits on the statuses, because a failed render adds nothing to the captured slices.
  ASSERT_TRUE(testing_support::waitUntil([&] { return client.renderStatuses().size() == 2; }));
  // Status 0 lifts the fault. Lifting it before both slices have failed would let the second one
  // succeed.
  AudioDeviceControl::failStep(AudioDeviceStep::kRender, 0);
  clock->advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing_support::waitUntil([&] { return client.renderStatuses().size() == 3; }));
  ASSERT_EQ(client.close(), 0);
  EXPECT_EQ(client.renderStatuses(), (std::vector<OSStatus>{-10863, -10863, 0}));
  ASSERT_EQ(client.capturedSlices().size(), 1u);
  // Two failed slices of 960 frames still count in the stream, so the first good one starts at
  // 1920.
  EXPECT_EQ(client.capturedSlices()[0].sampleTime, 1920);
}

// Calls render() straight from the test thread. The clock stands still, so no device callback runs
// alongside and the buffers change through these calls alone.
TEST_F(AudioUnitTest, RenderRefusesAListThatCannotHoldTheFrames) {
  ASSERT_EQ(client.open(48000, 44100), 0);
  // The 7 marks untouched samples: the default microphone is silent, so a write would leave zeros.
  std::vector<int16_t> first(960, 7), second(960, 7);
  using List = platform::AudioBufferList;
  // 960 frames of 16-bit mono need 1920 bytes, so 1918 is one sample short. The row that succeeds
  // has to stay last, because it overwrites the marks the refused rows are checked against.
  const struct {
    const char* name;
    List list;
    uint32_t bus;
    OSStatus status;
  } cases[] = {
      {"shorter than the frames", List{{{1, 1918, first.data()}}}, 1, platform::kAudio_ParamError},
      {"second buffer short", List{{{1, 1920, first.data()}, {1, 100, second.data()}}}, 1, platform::kAudio_ParamError},
      {"no data", List{{{1, 1920, nullptr}}}, 1, platform::kAudio_ParamError},
      {"no buffer", List{}, 1, platform::kAudio_ParamError},
      {"output element", List{{{1, 1920, first.data()}}}, 0, platform::kAudioUnitErr_InvalidElement},
      {"room for more", List{{{1, 4000, first.data()}}}, 1, 0},
  };
  // Copied, since the table is const and render() writes the size into the list it is given.
  for (auto test : cases) {
    SCOPED_TRACE(test.name);
    platform::AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(client.unit->render(flags, {0}, test.bus, 960, test.list), test.status);
    if (test.status != 0) {
      EXPECT_EQ(first, std::vector<int16_t>(960, 7)) << "nothing written";
      EXPECT_EQ(second, std::vector<int16_t>(960, 7));
    } else {
      // The size comes down from the 4000 bytes offered to the 1920 filled.
      EXPECT_EQ(test.list.buffers[0].dataByteSize, 1920u);
      EXPECT_EQ(first, std::vector<int16_t>(960, 0));
    }
  }
  ASSERT_EQ(client.close(), 0);
}

// Walks one unit through its states: refused properties first, then initialisation, then a start
// and an uninitialize while running. The order matters, as each state decides which status a call
// gives.
TEST_F(AudioUnitTest, PropertiesAreTakenWhereTheUnitHasThemAndBeforeItIsInitialised) {
  using namespace platform;
  OSStatus status;
  EXPECT_FALSE(AudioUnit::newInstance({kAudioUnitType_Output, 0x72696f63, kAudioUnitManufacturer_System}, status));
  EXPECT_EQ(status, kAudio_ParamError);
  auto unit = AudioUnit::newInstance(
      {kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO, kAudioUnitManufacturer_System}, status);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->start(), kAudioUnitErr_Uninitialized);
  // The first three calls name a real property at a scope or element that does not have it; the
  // fourth has the right place but a value of the wrong type. They share one status.
  EXPECT_EQ(unit->setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 1, 1u),
            kAudioUnitErr_InvalidProperty);
  EXPECT_EQ(unit->setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 1, AURenderCallback{}),
            kAudioUnitErr_InvalidProperty);
  EXPECT_EQ(unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, pcmAt(48000)),
            kAudioUnitErr_InvalidProperty);
  EXPECT_EQ(unit->setProperty(kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, 1, pcmAt(48000)),
            kAudioUnitErr_InvalidProperty);
  auto stereo = pcmAt(48000);
  stereo.channelsPerFrame = 2;
  auto noRate = pcmAt(0);
  for (const auto& format : {stereo, noRate}) {
    EXPECT_EQ(unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, format),
              kAudioUnitErr_FormatNotSupported);
  }
  // Nothing switched output on here, so it is on from the beginning and needs a format. Input is
  // off, and its missing format does not stand in the way.
  EXPECT_EQ(unit->initialize(), kAudioUnitErr_FormatNotSupported) << "output is on without a playback format";
  ASSERT_EQ(unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, pcmAt(44100)), 0);
  ASSERT_EQ(unit->initialize(), 0);
  EXPECT_EQ(unit->setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 1u),
            kAudioUnitErr_Initialized);
  AudioUnitRenderActionFlags flags = 0;
  int16_t area[10];
  AudioBufferList list{{{1, sizeof(area), area}}};
  // Five frames take 10 of the area's 20 bytes, so the size is not the reason for the refusal.
  EXPECT_EQ(unit->render(flags, {0}, 1, 5, list), kAudioUnitErr_InvalidElement) << "input is off";
  ASSERT_EQ(unit->start(), 0);
  // A second start succeeds and adds no second thread.
  ASSERT_EQ(unit->start(), 0);
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 1);
  // Uninitialising a running unit also stops it and ends its thread.
  EXPECT_EQ(unit->uninitialize(), 0);
  EXPECT_FALSE(unit->isRunning());
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
}

TEST_F(AudioUnitTest, StopWaitsForTheCallbackInProgress) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Set before open(), because the device thread reads the hook without a lock. It clears itself
  // so that a later slice cannot set the promise a second time, which would throw.
  client.onCapture = [&] {
    client.onCapture = nullptr;
    entered.set_value();
    released.wait();
  };
  ASSERT_EQ(client.open(48000, 44100), 0);
  clock->advance(std::chrono::milliseconds(20));
  entered.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { return client.unit->stop(); });
  // These are 50 ms of real time, which the fake clock does not affect; a stop that did not wait
  // would be over by then.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
  clock->advance(std::chrono::seconds(1));
  // The slice was recorded before the hook blocked, so it counts, and the second that passed after
  // the stop adds none.
  EXPECT_EQ(client.capturedSlices().size(), 1u);
  // close() stops the unit once more, which succeeds on a stopped unit.
  ASSERT_EQ(client.close(), 0);
}

// A stop from the device thread cannot wait for that thread's own callback to end. It returns at
// once, and the thread finishes by itself, so the test waits for the thread count to reach zero.
TEST_F(AudioUnitTest, StopFromTheInputCallbackEndsTheSliceThere) {
  client.onCapture = [&] {
    client.onCapture = nullptr;
    EXPECT_EQ(client.unit->stop(), 0);
  };
  ASSERT_EQ(client.open(48000, 44100), 0);
  clock->advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing_support::waitUntil([&] { return AudioDeviceControl::deviceThreads() == 0; }));
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(client.capturedSlices().size(), 1u);
  EXPECT_TRUE(client.playedSlices().empty()) << "no render callback after the stop";

  // Started again, the stream counts from zero.
  ASSERT_EQ(client.unit->start(), 0);
  clock->advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing_support::waitUntil([&] { return client.playedSlices().size() == 1; }));
  ASSERT_EQ(client.close(), 0);
  // Index 1 is the first slice after the restart, as the client keeps the slice from before the
  // stop.
  EXPECT_EQ(client.capturedSlices()[1].sampleTime, 0);
}

TEST_F(AudioUnitTest, PlaybackGoesToTheRecordingFileAndAFileFeedsTheMicrophone) {
  const auto path = folder.path() / "played.wav";
  AudioDeviceControl::setRecordingFile(path);
  // Playback runs at 16000, the rate the listener captures at later, so the samples can be
  // compared one by one. Two slices of 320 frames make the 640 expected below.
  ASSERT_EQ(client.open(48000, 16000), 0);
  clock->advance(std::chrono::milliseconds(40));
  ASSERT_TRUE(testing_support::waitUntil([&] { return client.playedSlices().size() == 2; }));
  ASSERT_EQ(client.close(), 0);
  std::vector<int16_t> played;
  for (const auto& slice : client.playedSlices())
    played.insert(played.end(), slice.samples.begin(), slice.samples.end());
  ASSERT_EQ(played.size(), 640u);

  // The file holds what was played; fed to the microphone, it comes back as it was, then silence.
  auto file = platform::AudioInputSource::wavFile(path);
  ASSERT_TRUE(file);
  // Switched off so that the listener's own playback is not recorded to the same path.
  AudioDeviceControl::setRecordingFile(std::nullopt);
  AudioDeviceControl::setInputSource(*file);
  UnitClient listener;
  ASSERT_EQ(listener.open(16000, 16000), 0);
  // Three slices of 320 frames make 960: the 640 from the file and 320 of silence.
  clock->advance(std::chrono::milliseconds(60));
  ASSERT_TRUE(testing_support::waitUntil([&] { return listener.capturedSlices().size() == 3; }));
  ASSERT_EQ(listener.close(), 0);
  std::vector<int16_t> heard;
  for (const auto& slice : listener.capturedSlices())
    heard.insert(heard.end(), slice.samples.begin(), slice.samples.end());
  ASSERT_EQ(heard.size(), 960u);
  EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + 640), played);
  EXPECT_EQ(std::vector<int16_t>(heard.begin() + 640, heard.end()), std::vector<int16_t>(320, 0));
}

TEST_F(AudioUnitTest, OnlyMono16BitWavFilesFeedTheMicrophone) {
  auto wav = [](uint16_t channels, uint16_t bits) {
    // Writes the value with its lowest byte first, as WAV headers need: 8000 is 0x1F40 and becomes
    // the bytes 40 1F.
    auto le = [](uint32_t value, int bytes) {
      std::string out;
      for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
      return out;
    };
    const uint32_t rate = 8000, dataSize = 64;
    const uint32_t frameBytes = channels * bits / 8;
    // The RIFF size leaves out its own 8-byte chunk header: 36 bytes of format and data headers
    // plus 64 of samples give 100. The format tag 1 means PCM.
    return "RIFF" + le(36 + dataSize, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
           le(rate * frameBytes, 4) + le(frameBytes, 2) + le(bits, 2) + "data" + le(dataSize, 4) +
           std::string(dataSize, '\1');
  };
  const struct {
    const char* name;
    std::string bytes;
    bool usable;
  } cases[] = {
      {"mono 16-bit", wav(1, 16), true},
      {"stereo", wav(2, 16), false},
      {"8-bit", wav(1, 8), false},
      {"not a sound", "RIFF but nothing after", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The rows share one path, so each write replaces the file of the row before.
    auto path = folder.path() / "input.wav";
    testing_support::writeFile(path, test.bytes);
    EXPECT_EQ(platform::AudioInputSource::wavFile(path).has_value(), test.usable);
  }
  EXPECT_FALSE(platform::AudioInputSource::wavFile(folder.path() / "missing.wav"));
}

TEST_F(AudioUnitTest, AnUnwritableRecordingFileFailsTheStart) {
  AudioDeviceControl::setRecordingFile(folder.path() / "no" / "such" / "folder.wav");
  // The file is opened as part of starting, so the status comes from the last call in open() and
  // the unit is still there to be asked whether it runs.
  EXPECT_EQ(client.open(48000, 44100), platform::kAudioUnitErr_InvalidFile);
  EXPECT_FALSE(client.unit->isRunning());
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
}

TEST(AudioRecordingSink, KeepsTheLatestSlicesInMemoryAndEverySampleInItsFile) {
  testing_support::TemporaryDirectory folder;
  platform::AudioRecordingSink sink;
  sink.setFile(folder.path() / "long.wav");
  ASSERT_TRUE(sink.begin(8000));
  // Two more than the sink keeps, so slices 0 and 1 drop out of memory and the oldest one left has
  // time 2.
  const size_t total = platform::AudioRecordingSink::kMostSlicesKept + 2;
  for (size_t slice = 0; slice < total; ++slice) {
    // Each slice is a single sample holding its own index, which makes the position in the file
    // easy to check.
    const int16_t sample = static_cast<int16_t>(slice);
    sink.record(static_cast<double>(slice), std::span(&sample, 1));
  }
  // Ends the recording before the file is read back.
  sink.end();
  auto kept = sink.slices();
  ASSERT_EQ(kept.size(), platform::AudioRecordingSink::kMostSlicesKept);
  EXPECT_EQ(kept.front().sampleTime, 2);
  EXPECT_EQ(kept.back().sampleTime, static_cast<double>(total - 1));

  auto file = platform::AudioInputSource::wavFile(folder.path() / "long.wav");
  ASSERT_TRUE(file);
  std::vector<int16_t> samples(total + 1);
  file->fill(0, 8000, samples);
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[total - 1], static_cast<int16_t>(total - 1));
  EXPECT_EQ(samples[total], 0) << "silence after the file";
}

}  // namespace
