/*
 * Runs AudioClient's life cycle against a simulated audio session and device: creating it, asking
 * for the record permission, starting, moving sound, changing route, failing and stopping.
 * Captured samples go from the device through renderAudioUnit into visio.inputAudio(), and
 * playback goes from visio.outputAudio() through audioUnitOutputCallback back to the device.
 * AudioClientTest covers the single instance and its plain values, while AudioClientRoadTest
 * drives a client prepared by AudioClientFixture. Session, device and client are shared state, so
 * table-driven tests that restart the client call resetDevice() before each case and detach their
 * local delegates afterwards. Delegate events may be posted to the main loop, which the tests then
 * have to run by hand.
 */
#include "AllocationCounter.h"
#include "AudioClient.h"
#include "AudioClientFixture.h"
#include "Helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class AudioClientTest : public ::testing::Test {
 protected:
  // The instance outlives a test body, so it is destroyed here, which also happens when an ASSERT
  // leaves the body early. Without this the next test would not find getInstance() null at its
  // start.
  ~AudioClientTest() override { AudioClient::destroyInstance(); }
};

TEST_F(AudioClientTest, OneInstanceMadeOnceWithItsInitialValues) {
  EXPECT_EQ(AudioClient::getInstance(), nullptr);
  AudioClient* audio = AudioClient::createInstance();
  // A second create hands back the existing object, so callers may create without first asking
  // whether there is one.
  EXPECT_EQ(AudioClient::createInstance(), audio);
  EXPECT_EQ(AudioClient::getInstance(), audio);

  EXPECT_EQ(audio->getMode(), AudioClient::kModeNone);
  EXPECT_FALSE(audio->isStarted());
  EXPECT_TRUE(audio->isSpeakerOn());
  EXPECT_EQ(audio->getDelegate(), nullptr);
  EXPECT_EQ(audio->getCallAction(), AudioClient::kCallNone);
  EXPECT_EQ(audio->getSessionId(), 0u);
  EXPECT_TRUE(audio->getTwilioUrl().empty());
  EXPECT_TRUE(audio->getTwilioConferenceUrl().empty());
  EXPECT_TRUE(audio->getTwilioCaller().empty());
  EXPECT_TRUE(audio->getTwilioCode().empty());
  EXPECT_TRUE(audio->getCallerLogin().empty());
  EXPECT_TRUE(audio->getNumbersToCall().empty());

  AudioClient::destroyInstance();
  EXPECT_EQ(AudioClient::getInstance(), nullptr);
  // The instance made here is left to the fixture's destructor.
  EXPECT_EQ(AudioClient::createInstance()->getMode(), AudioClient::kModeNone);
}

// Values outside the known modes, above (3) as well as below (-1), get a name instead of failing,
// so a mode can be logged before it has been checked.
TEST_F(AudioClientTest, ModesAreNamedForTheLogs) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "None"}, {1, "Twilio"}, {2, "MCU"}, {3, "Unknown"}, {-1, "Unknown"}};
  for (const auto& [mode, name] : cases) EXPECT_EQ(AudioClient::modeName(mode), name) << mode;
}

// Each call replaces the whole list, so the second number does not join the first. An empty number
// leaves an empty list, not a list holding one empty text.
TEST_F(AudioClientTest, TheNumberToCallIsKeptAloneInInternationalForm) {
  AudioClient* audio = AudioClient::createInstance();
  audio->setNumberToCall("+441234567890");
  EXPECT_EQ(audio->getNumbersToCall(), std::vector<std::string>{"+441234567890"});
  audio->setNumberToCall("0612345678");
  // The build's dialling prefix decides the international form of a national number.
  EXPECT_EQ(audio->getNumbersToCall(), std::vector<std::string>{normalizePhoneNumber("0612345678", true)});
  audio->setNumberToCall("");
  EXPECT_TRUE(audio->getNumbersToCall().empty());
}

using platform::AudioDeviceControl;
using platform::AudioDeviceStep;
using platform::AudioSession;
using platform::OSStatus;
using Event = RecordingAudioDelegate::Event;

// The tests below work on the fixture's members: audio is the client, visio holds the two sound
// streams, delegate and log record what was told and logged, and loop runs what was posted to the
// main thread.
class AudioClientRoadTest : public AudioClientFixture {};

// Mode zero is a valid request for no sound: start() answers true although nothing runs, so its
// answer must not be read as "started". Modes 3 and -1 are refused with false.
TEST_F(AudioClientRoadTest, ModeZeroStartsNothingAndOtherModesAreRefused) {
  audio->setMode(AudioClient::kModeNone);
  EXPECT_TRUE(audio->start());
  EXPECT_FALSE(audio->isStarted());
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
  EXPECT_FALSE(AudioSession::shared().isActive());
  EXPECT_FALSE(observing());
  audio->stop();
  // A stop with no start before it tells the delegate nothing, so "stopped" events stay paired
  // with "started" ones.
  EXPECT_TRUE(delegate.events().empty());
  EXPECT_TRUE(log.lines().empty());

  for (int32_t mode : {3, -1}) {
    audio->setMode(mode);
    EXPECT_FALSE(audio->start()) << mode;
    EXPECT_FALSE(audio->isStarted());
  }
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
}

// The answer of start() and the started state are separate. With the permission undetermined,
// start() returns true at once because the request is under way, even if the user then refuses and
// nothing starts.
TEST_F(AudioClientRoadTest, TheRecordPermissionDecidesTheStart) {
  // The userAnswer column matters just for the undetermined rows. In the denied and granted rows
  // it holds the opposite of the permission, so a client that asked the user anyway would give the
  // wrong result.
  const struct {
    const char* name;
    platform::RecordPermission permission;
    bool userAnswer;
    bool answer;
    bool started;
    std::vector<std::string> logged;
  } cases[] = {
      {"denied", platform::RecordPermission::kDenied, true, false, false,
       {"Audio session record permission already denied"}},
      {"granted", platform::RecordPermission::kGranted, false, true, true,
       {"Audio session record permission already granted"}},
      {"undetermined, then granted", platform::RecordPermission::kUndetermined, true, true, true,
       {"Audio session record permission undetermined, request it", "Audio record permission granted? yes"}},
      {"undetermined, then refused", platform::RecordPermission::kUndetermined, false, true, false,
       {"Audio session record permission undetermined, request it", "Audio record permission granted? no"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    resetDevice();
    testing_support::LogCapture logged;
    RecordingAudioDelegate told;
    audio->setDelegate(&told);
    AudioSession::shared().setRecordPermission(test.permission);
    AudioSession::shared().setPermissionAnswer(test.userAnswer);
    // The route's flush runs on the thread that starts the road.
    std::atomic<bool> startedElsewhere{false};
    // The hook fires inside the route's flush and compares thread ids, which shows where the start
    // ran. The flag is atomic because another thread may set it while this one goes on.
    const auto testThread = std::this_thread::get_id();
    visio.setHook("lockOutputAudio", [&] {
      if (std::this_thread::get_id() != testThread) startedElsewhere = true;
    });

    EXPECT_EQ(audio->start(), test.answer);
    // The user's answer can arrive on another thread after start() has returned, so the test waits
    // for the last expected line before it looks at anything else.
    ASSERT_TRUE(testing_support::waitUntil([&] { return logged.contains(test.logged.back()); }));
    if (test.started) {
      ASSERT_TRUE(testing_support::waitUntil([&] { return audio->isStarted(); }));
      // The start is told through the main loop, posted from the answer's thread once the road has started.
      ASSERT_TRUE(testing_support::runUntil([&] { return !told.events().empty(); }, [&] { loop->runUntilIdle(); }));
    }
    // Draining the loop also in the refused cases gives an unwanted event the chance to arrive
    // before the check that there is none.
    loop->runUntilIdle();
    const std::vector<std::string> lines = logged.lines();
    ASSERT_GE(lines.size(), test.logged.size());
    // Just the leading lines are compared, because a successful start goes on to log lines of its
    // own after the permission ones.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + test.logged.size()), test.logged);
    EXPECT_EQ(audio->isStarted(), test.started);
    EXPECT_EQ(AudioDeviceControl::deviceThreads(), test.started ? 1 : 0);
    if (test.started) {
      EXPECT_EQ(told.events(), (std::vector<Event>{{"started", true}}));
    } else {
      EXPECT_TRUE(told.events().empty());
    }
    const bool requested = test.permission == platform::RecordPermission::kUndetermined;
    EXPECT_EQ(startedElsewhere, requested && test.started) << "started on the answer's thread";
    audio->stop();
    // The delegate and the flag captured by the hook are locals of this loop pass. Both are
    // detached before they go out of scope, and after stop(), which still uses the delegate.
    audio->setDelegate(nullptr);
    visio.setHook("lockOutputAudio", nullptr);
  }
}

// The hardware rate and the rate asked for differ on purpose: the session is asked for 48000 Hz
// while the log reports the 16000 Hz of the hardware. Swapping the two would show in the checks.
TEST_F(AudioClientRoadTest, TheSessionIsSetUpAndSlicesMoveThroughTheConferenceClient) {
  AudioSession& session = AudioSession::shared();
  // What initLogs keeps for a wide-band device.
  session.setHardwareRate(16000);
  setAudioSampleRate(48000);
  const auto sine = platform::AudioInputSource::sine(440, 10000);
  AudioDeviceControl::setInputSource(sine);

  ASSERT_TRUE(audio->start());
  EXPECT_TRUE(audio->isStarted());
  EXPECT_EQ(session.category(), "PlayAndRecord");
  EXPECT_EQ(session.preferredSampleRate(), 48000);
  EXPECT_EQ(session.ioBufferDuration(), 0.02);
  EXPECT_TRUE(session.isActive());
  EXPECT_TRUE(session.outputToSpeaker());
  EXPECT_TRUE(log.contains("ioBufferDuration: 0.020000, sampleRate: 16000 Hz"));
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));
  EXPECT_TRUE(observing());

  // 100 ms: five slices of 960 frames captured at 48000 Hz and of 882 frames played at 44100 Hz.
  const std::vector<uint8_t> queued = pattern(5 * 882 * 2, 3);
  // A slice lasts 0.02 s, so playback takes 44100 × 0.02 = 882 frames of 2 bytes, or 1764 bytes.
  // Five slices use up exactly the 8820 bytes queued, which is why nothing is left afterwards.
  queueBytes(visio.outputAudio(), queued);
  const size_t linesBefore = log.lines().size();
  ASSERT_TRUE(playSlices(5));
  // Comparing all 4800 captured frames with one unbroken sine shows that no frame is lost,
  // repeated or swapped at the borders between slices.
  EXPECT_EQ(takeBytes(visio.inputAudio()), sineBytes(sine, 5 * 960, 48000));
  EXPECT_EQ(playedBytes(), queued);
  EXPECT_EQ(visio.outputAudio().getAvailable(), 0u);
  EXPECT_EQ(log.lines().size(), linesBefore) << "the callbacks log only errors";

  // With the input stream full, a slice is dropped.
  visio.inputAudio().reset(true, 1000);
  // The slice needs 960 × 2 = 1920 bytes, more than the 1000 given to the stream. It is dropped
  // whole, with no part written, and the client keeps running.
  ASSERT_TRUE(playSlices(1));
  EXPECT_TRUE(testing_support::waitUntil([&] { return log.contains("Audio buffer full"); }));
  EXPECT_EQ(visio.inputAudio().getAvailable(), 0u);
  EXPECT_TRUE(audio->isStarted());
}

// A slice is played whole or not at all. With 1000 bytes queued for a request of 1024 the device
// gets silence and the 1000 stay for a later call. With 1100 queued, 1024 are played and 76
// remain.
TEST_F(AudioClientRoadTest, PlaybackTakesWholeSlicesOrPlaysSilence) {
  ASSERT_TRUE(audio->start());
  const struct {
    const char* name;
    size_t queued;
    bool played;
  } cases[] = {{"fewer bytes queued", 1000, false}, {"exactly the slice", 1024, true}, {"more", 1100, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    visio.outputAudio().clear();
    const std::vector<uint8_t> queued = pattern(test.queued, 11);
    queueBytes(visio.outputAudio(), queued);
    // The 0xee filling makes untouched memory visible: silence has to be written as zeros, since
    // the device would otherwise play whatever the buffer held before.
    std::vector<uint8_t> device(1024, 0xee);
    platform::AudioBufferList list{{{1, 1024, device.data()}}};
    EXPECT_EQ(audio->audioUnitOutputCallback(512, list), 0);
    // The size stays at the full 1024 bytes for silence too, so the device is never handed a
    // shortened buffer.
    EXPECT_EQ(list.buffers[0].dataByteSize, 1024u);
    if (test.played) {
      EXPECT_EQ(device, std::vector<uint8_t>(queued.begin(), queued.begin() + 1024));
      EXPECT_EQ(visio.outputAudio().getAvailable(), test.queued - 1024);
    } else {
      EXPECT_EQ(device, std::vector<uint8_t>(1024, 0));
      EXPECT_EQ(visio.outputAudio().getAvailable(), test.queued) << "nothing consumed";
    }
  }
  // Every buffer the device asks to fill.
  visio.outputAudio().clear();
  std::vector<uint8_t> first(64, 0xee), second(64, 0xee);
  // More than one buffer is unusual enough to be logged, yet both are filled, so neither is left
  // with old bytes.
  platform::AudioBufferList two{{{1, 64, first.data()}, {1, 64, second.data()}}};
  EXPECT_EQ(audio->audioUnitOutputCallback(32, two), 0);
  EXPECT_EQ(first, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(second, std::vector<uint8_t>(64, 0));
  EXPECT_TRUE(log.contains("More than 1 buffer in output callback"));
}

TEST_F(AudioClientRoadTest, EveryCaptureSliceIsRenderedWhateverItsLength) {
  const auto sine = platform::AudioInputSource::sine(1000, 8000);
  AudioDeviceControl::setInputSource(sine);
  ASSERT_TRUE(audio->start());
  uint64_t frame = 0;
  // A short slice must not leave its size as the room of the next render.
  for (uint32_t frames : {960u, 1024u, 480u, 5120u}) {
    SCOPED_TRACE(frames);
    platform::AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(audio->renderAudioUnit(flags, {static_cast<double>(frame)}, platform::kInputElement, frames), 0);
    // The sine is generated from frame 0 and compared from the current offset, which keeps its
    // phase right. The slices start at frames 0, 960, 1984 and 2464.
    std::vector<int16_t> expected(frame + frames);
    sine.fill(0, 48000, expected);
    std::vector<uint8_t> bytes = takeBytes(visio.inputAudio());
    ASSERT_EQ(bytes.size(), frames * 2u);
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data() + frame, bytes.size()), 0);
    frame += frames;
  }
  EXPECT_EQ(log.countStartingWith("Unable to render Audio Unit"), 0u);

  // 5120 frames is the largest slice accepted above, so 5121 is the first to fail. A slice of no
  // frames is different: it is logged, but the returned status is still 0.
  const struct {
    const char* name;
    uint32_t frames;
    uint32_t bus;
    std::string logged;
  } failures[] = {
      {"more than the capture area", 5121, 1,
       "Unable to render Audio Unit: error -50 (flags 0, inNumberFrames 5121, inBusNumber 1)"},
      {"the wrong bus", 960, 0, "Unable to render Audio Unit: error -10877 (flags 0, inNumberFrames 960, inBusNumber 0)"},
      {"no frames", 0, 1, "Size or audio buffer NULL"},
  };
  for (const auto& test : failures) {
    SCOPED_TRACE(test.name);
    platform::AudioUnitRenderActionFlags flags = 0;
    const OSStatus status = audio->renderAudioUnit(flags, {0}, test.bus, test.frames);
    EXPECT_EQ(status == 0, test.logged == "Size or audio buffer NULL");
    EXPECT_TRUE(log.contains(test.logged));
    EXPECT_EQ(visio.inputAudio().getAvailable(), 0u) << "nothing handed over";
  }
}

// setSpeakerOn is followed by updateAudioRoute, after which the new route is in force. The queued
// 4000 bytes are dropped at that point, so sound meant for the old route is not played late on the
// new one. Both streams must be unlocked again afterwards, or the callbacks could no longer use
// them.
TEST_F(AudioClientRoadTest, TheSpeakerToggleReroutesAndDropsQueuedPlayback) {
  ASSERT_TRUE(audio->start());
  AudioSession& session = AudioSession::shared();
  EXPECT_TRUE(session.outputToSpeaker());
  for (bool speaker : {false, true}) {
    SCOPED_TRACE(speaker);
    queueBytes(visio.outputAudio(), pattern(4000, 1));
    audio->setSpeakerOn(speaker);
    audio->updateAudioRoute();
    EXPECT_EQ(session.outputToSpeaker(), speaker);
    EXPECT_EQ(visio.outputAudio().getAvailable(), 0u);
    EXPECT_FALSE(visio.outputAudio().isLocked());
    EXPECT_FALSE(visio.inputAudio().isLocked());
  }
  // When the session refuses the override, the output stays on the speaker, where the last loop
  // pass left it, but the queue is emptied as on success.
  session.failStep(AudioSession::Step::kOutputOverride, "no route");
  queueBytes(visio.outputAudio(), pattern(4000, 1));
  audio->setSpeakerOn(false);
  audio->updateAudioRoute();
  EXPECT_TRUE(log.contains("Unable to change audio route: no route"));
  EXPECT_TRUE(session.outputToSpeaker());
  EXPECT_EQ(visio.outputAudio().getAvailable(), 0u) << "flushed all the same";

  // The unit runs once.
  EXPECT_TRUE(audio->startAudioUnits());
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 1);
}

// A second start must not register again with the notifications: two observers would log this one
// route change twice. A single stop then has to remove what both starts set up.
TEST_F(AudioClientRoadTest, AStartWithoutStopKeepsOneObserverOfEach) {
  ASSERT_TRUE(audio->start());
  ASSERT_TRUE(audio->start());
  AudioSession::shared().postRouteChange(2);
  EXPECT_EQ(log.count("Audio device route changed!"), 1u);
  EXPECT_EQ(AudioDeviceControl::deviceThreads(), 1);
  audio->stop();
  EXPECT_FALSE(observing());
}

// Each row makes one step fail, either in the session or in the device, and the queues column
// chooses audio queues instead of the audio unit. The first failure must end the sequence, undo
// what was already made and leave the delegate untold.
TEST_F(AudioClientRoadTest, EveryFailingStepIsLoggedAndLeavesTheRoadStopped) {
  const struct {
    const char* name;
    std::optional<AudioSession::Step> sessionStep;
    std::optional<AudioDeviceStep> deviceStep;
    bool queues;
    std::string logged;
  } cases[] = {
      {"category", AudioSession::Step::kCategory, {}, false, "Unable to set category: refused"},
      {"sample rate", AudioSession::Step::kSampleRate, {}, false, "Unable to set sample rate: refused"},
      {"IO duration", AudioSession::Step::kIoBufferDuration, {}, false,
       "Unable to set preferred IO buffer duration: refused"},
      {"new unit", {}, AudioDeviceStep::kNewInstance, false, "Unable to instance new AudioUnit: -4000"},
      {"input IO", {}, AudioDeviceStep::kEnableInputIO, false, "Unable to enable input IO: -4000"},
      {"output IO", {}, AudioDeviceStep::kEnableOutputIO, false, "Unable to enable output IO: -4000"},
      {"input callback", {}, AudioDeviceStep::kSetInputCallback, false,
       "Unable to set remote I/O render callback for input: -4000"},
      {"render callback", {}, AudioDeviceStep::kSetRenderCallback, false,
       "Unable to set remote I/O render callback for render: -4000"},
      {"capture format", {}, AudioDeviceStep::kSetCaptureFormat, false,
       "Unable to set remote I/O unit's output client format: -4000"},
      {"playback format", {}, AudioDeviceStep::kSetPlaybackFormat, false,
       "Unable to set remote I/O unit's input client format: -4000"},
      {"buffer allocation", {}, AudioDeviceStep::kShouldAllocateBuffer, false,
       "Unable to disable buffers allocations: -4000"},
      {"initialize", {}, AudioDeviceStep::kInitialize, false, "Unable to initialize AudioUnit: -4000"},
      {"unit start", {}, AudioDeviceStep::kStart, false, "Unable to initialize AudioUnit: -4000"},
      {"new input queue", {}, AudioDeviceStep::kNewInputQueue, true, "Unable to create an input queue: -4000"},
      {"queue buffer", {}, AudioDeviceStep::kAllocateBuffer, true, "Unable to allocate buffer: -4000"},
      {"enqueue", {}, AudioDeviceStep::kEnqueueBuffer, true, "Unable to enqueue buffer: -4000"},
      {"input queue start", {}, AudioDeviceStep::kStartInputQueue, true, "Unable to start input queue: -4000"},
      {"new output queue", {}, AudioDeviceStep::kNewOutputQueue, true, "Unable to create an output queue: -4000"},
      {"prime", {}, AudioDeviceStep::kPrimeQueue, true, "Unable to prime queue: -4000"},
      {"output queue start", {}, AudioDeviceStep::kStartOutputQueue, true, "Unable to start queue: -4000"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    resetDevice();
    testing_support::LogCapture logged;
    RecordingAudioDelegate told;
    audio->setDelegate(&told);
    audio->setUseAudioUnits(!test.queues);
    if (test.sessionStep) AudioSession::shared().failStep(*test.sessionStep, "refused");
    if (test.deviceStep) AudioDeviceControl::failStep(*test.deviceStep, -4000);

    EXPECT_TRUE(audio->start()) << "the permission was granted";
    EXPECT_TRUE(logged.contains(test.logged));
    // Exactly one "Unable" line means that no later step was tried after the failure and that the
    // clean-up met no errors of its own.
    EXPECT_EQ(logged.countStartingWith("Unable"), 1u);
    EXPECT_FALSE(audio->isStarted());
    EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
    EXPECT_FALSE(observing());
    loop->runUntilIdle();
    EXPECT_TRUE(told.events().empty());

    // Nothing half-made stays behind to stand in for the next start.
    resetDevice();
    EXPECT_TRUE(audio->start());
    EXPECT_TRUE(audio->isStarted());
    // The queue variant runs two device threads, one for the input queue and one for the output
    // queue, where the unit needs one for both directions.
    EXPECT_EQ(AudioDeviceControl::deviceThreads(), test.queues ? 2 : 1);
    audio->stop();
    EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
    // The failed first start adds no event, so the list holds just the pair from the second start
    // and its stop.
    EXPECT_EQ(told.events(), (std::vector<Event>{{"started", true}, {"stopped", true}}));
    audio->setDelegate(nullptr);
  }
}

// Stopping does not give up halfway: if one of the three teardown steps fails, its error is logged
// once and the others still run, so the thread, the observers and the active session go in each
// case.
TEST_F(AudioClientRoadTest, StopDisposesTheUnitAndLetsTheSessionGo) {
  const struct {
    const char* name;
    std::optional<AudioDeviceStep> failing;
    std::string logged;
  } cases[] = {
      {"clean", {}, ""},
      {"stop fails", AudioDeviceStep::kStop, "Unable to stop AudioUnit: -4001"},
      {"uninitialize fails", AudioDeviceStep::kUninitialize, "Unable to uninitialize AudioUnit: -4001"},
      {"dispose fails", AudioDeviceStep::kDispose, "Unable to dispose AudioUnit: -4001"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    resetDevice();
    testing_support::LogCapture logged;
    RecordingAudioDelegate told;
    audio->setDelegate(&told);
    ASSERT_TRUE(audio->start());
    ASSERT_TRUE(audio->isStarted());
    if (test.failing) AudioDeviceControl::failStep(*test.failing, -4001);
    audio->stop();
    EXPECT_FALSE(audio->isStarted());
    EXPECT_EQ(AudioDeviceControl::deviceThreads(), 0);
    EXPECT_FALSE(AudioSession::shared().isActive());
    EXPECT_FALSE(observing());
    EXPECT_EQ(told.events(), (std::vector<Event>{{"started", true}, {"stopped", true}}));
    EXPECT_EQ(logged.countStartingWith("Unable"), test.logged.empty() ? 0u : 1u);
    if (!test.logged.empty()) {
      EXPECT_TRUE(logged.contains(test.logged));
    }
    // A new start builds a new unit with a new capture area.
    AudioDeviceControl::failStep(AudioDeviceStep::kDispose, 0);
    AudioDeviceControl::failStep(AudioDeviceStep::kStop, 0);
    AudioDeviceControl::failStep(AudioDeviceStep::kUninitialize, 0);
    // With the failures set back to 0, a fresh start must work after a faulty stop. The render
    // that follows proves that the new unit has usable capture memory.
    ASSERT_TRUE(audio->start());
    platform::AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(audio->renderAudioUnit(flags, {0}, platform::kInputElement, 960), 0);
    audio->stop();
    audio->setDelegate(nullptr);
  }
}

// On the main thread the delegate hears at once, as the "started" event shows without the loop
// having run. From another thread "stopped" is posted, so even after join() it is absent until the
// loop runs.
TEST_F(AudioClientRoadTest, StoppedOffTheMainThreadTheDelegateHearsOnTheLoop) {
  ASSERT_TRUE(audio->start());
  std::thread([&] { audio->stop(); }).join();
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));
  loop->runUntilIdle();
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}, {"stopped", true}}));
}

// The callbacks run on the audio thread, where an allocation could delay a slice. Both capture
// lengths and both playback branches are covered: the queued 1764 bytes feed the first output
// call, and the second finds the stream empty.
TEST_F(AudioClientRoadTest, TheUnitCallbacksAllocateNothing) {
  if (!testing_support::AllocationCounter::available()) GTEST_SKIP() << "no allocation hooks in this build";
  ASSERT_TRUE(audio->start());
  std::vector<uint8_t> device(1764);
  platform::AudioBufferList list{{{1, 1764, device.data()}}};
  queueBytes(visio.outputAudio(), pattern(1764, 5));
  platform::AudioUnitRenderActionFlags flags = 0;
  // Counting starts after the test's own vectors have been made and filled, so what is counted
  // comes from the callbacks.
  testing_support::AllocationCounter counter;
  EXPECT_EQ(audio->renderAudioUnit(flags, {0}, platform::kInputElement, 960), 0);
  EXPECT_EQ(audio->renderAudioUnit(flags, {960}, platform::kInputElement, 1024), 0);
  EXPECT_EQ(audio->audioUnitOutputCallback(882, list), 0);
  EXPECT_EQ(audio->audioUnitOutputCallback(882, list), 0) << "silence";
  EXPECT_EQ(counter.allocatedBytes(), 0u);
}

}  // namespace
