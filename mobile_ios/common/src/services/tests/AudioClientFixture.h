#pragma once

#include "AudioClient.h"
#include "AudioDeviceControl.h"
#include "AudioSession.h"
#include "FakeClock.h"
#include "FakeVisioClient.h"
#include "Helpers.h"
#include "LogCapture.h"
#include "MainLoopDriver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Records the audio client's delegate calls, and whether each came on the main thread.
class RecordingAudioDelegate : public AudioClientDelegate {
 public:
  struct Event {
    std::string name;
    bool onMainThread;
    bool operator==(const Event&) const = default;
  };

  void onAudioStarted() override { record("started"); }
  void onAudioStopped() override { record("stopped"); }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
  }

 private:
  void record(const char* name) {
    std::lock_guard<std::mutex> guard(lock);
    recorded.push_back({name, platform::mainLoop().isMainThread()});
  }

  std::mutex lock;
  std::vector<Event> recorded;
};

// An audio client in conference mode over the virtual device on the fake clock and the fake conference client's
// audio streams, with the record permission granted and every session step succeeding.
class AudioClientFixture : public ::testing::Test {
 protected:
  using Step = platform::AudioSession::Step;

  AudioClientFixture() {
    resetDevice();
    setVisioClient(&visio);
    setAudioSampleRate(48000);
    audio = AudioClient::createInstance();
    audio->setMode(AudioClient::kModeMcu);
    audio->setDelegate(&delegate);
  }

  ~AudioClientFixture() override {
    AudioClient::destroyInstance();
    setVisioClient(nullptr);
    resetDevice();
  }

  static void resetDevice() {
    platform::AudioDeviceControl::reset();
    platform::AudioSession& session = platform::AudioSession::shared();
    session.setRecordPermission(platform::RecordPermission::kGranted);
    session.setPermissionAnswer(true);
    session.setHardwareRate(platform::AudioSession::kDefaultHardwareRate);
    for (Step step : {Step::kCategory, Step::kSampleRate, Step::kIoBufferDuration, Step::kActivation,
                      Step::kOutputOverride}) {
      session.failStep(step, "");
    }
    session.setActive(false);
    session.overrideOutputToSpeaker(false);
  }

  static void queueBytes(LockableBuffer& buffer, const std::vector<uint8_t>& bytes) {
    LockableBufferData region = buffer.lock(bytes.size(), true);
    ASSERT_NE(region.data, nullptr);
    std::memcpy(region.data, bytes.data(), bytes.size());
    buffer.unlock(region);
  }

  // Every byte queued in the stream, taken out of it.
  static std::vector<uint8_t> takeBytes(LockableBuffer& buffer) {
    LockableBufferData region = buffer.lock(0, false);
    if (!region.data) return {};
    std::vector<uint8_t> bytes(region.data, region.data + region.length);
    buffer.unlock(region);
    return bytes;
  }

  static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
  }

  // The samples of the sine the microphone hears, from the stream's start, as bytes.
  static std::vector<uint8_t> sineBytes(const platform::AudioInputSource& sine, size_t frames, double rate) {
    std::vector<int16_t> samples(frames);
    sine.fill(0, rate, samples);
    std::vector<uint8_t> bytes(frames * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
  }

  // Whether the client still observes the session: a route change is logged and an interruption's end
  // reactivates the session.
  static bool observing() {
    testing_support::LogCapture routeLog;
    platform::AudioSession& session = platform::AudioSession::shared();
    const bool wasActive = session.isActive();
    session.setActive(false);
    session.postRouteChange(1);
    session.postInterruption(0);
    const bool reactivated = session.isActive();
    session.setActive(wasActive);
    const bool routeLogged = routeLog.contains("Audio device route changed!");
    EXPECT_EQ(routeLogged, reactivated) << "one observer without the other";
    return routeLogged;
  }

  // Advances the fake clock by whole 20 ms slices and waits until the device has played them.
  ::testing::AssertionResult playSlices(size_t slices) {
    const size_t played = platform::AudioDeviceControl::recording().slices().size() + slices;
    clock->advance(std::chrono::milliseconds(20) * slices);
    if (testing_support::waitUntil(
            [&] { return platform::AudioDeviceControl::recording().slices().size() >= played; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the device did not play " << slices << " slices";
  }

  // Played samples as bytes, slice after slice.
  static std::vector<uint8_t> playedBytes() {
    std::vector<uint8_t> bytes;
    for (const auto& slice : platform::AudioDeviceControl::recording().slices()) {
      const auto* first = reinterpret_cast<const uint8_t*>(slice.samples.data());
      bytes.insert(bytes.end(), first, first + slice.samples.size() * 2);
    }
    return bytes;
  }

  testing_support::LogCapture log;
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  testing_support::FakeVisioClient visio;
  RecordingAudioDelegate delegate;
  AudioClient* audio = nullptr;
};
