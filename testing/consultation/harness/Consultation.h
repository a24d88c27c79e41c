#pragma once

#include "ConsultationDoubles.h"
#include "ConsultationRecord.h"
#include "SyntheticAudio.h"
#include "TestSupport.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class VisioClient;

namespace consultation {

class CaptureThread;
class MessagesThread;
class RenderThread;

// One consultation driven through the client's facade as the application drives it, against the doubles: each
// step a facade call (or the host's part), each wait bounded. The facade is made at the start and destroyed at the
// end, so no other facade may live meanwhile.
class Consultation {
 public:
  // Told of each step as it ends, with whether it succeeded.
  using StepReporter = std::function<void(const std::string& step, bool succeeded)>;

  // Waits for what will come, scaled by the test kit for slow builds.
  static inline const std::chrono::milliseconds kWait = testing_support::patience(std::chrono::seconds(10));
  // Media steps count what the client took and showed, at the encoder's pace: a sanitised build on a loaded
  // machine encodes several times slower than the capture rate.
  static inline const std::chrono::milliseconds kMediaWait = testing_support::patience(std::chrono::seconds(120));
  // destroyInstance has to end within this, and its threads be gone within as much again (sanitised builds on a
  // loaded machine are many times slower).
  static constexpr std::chrono::milliseconds kDestroyBound{15000};
  // About 3 s of media at 15 frames a second, then half a second muted.
  static constexpr uint32_t kMediaFrames = 45;
  static constexpr uint32_t kMutedFrames = 8;
  // The media go on, before the mute, until more than a second of sound has been played back: what arrives while
  // the pictures are awaited may be less on a loaded machine.
  static constexpr size_t kSamplesToRender = SyntheticAudio::kSampleRate + 1;
  // The host's camera commands, in the order it sends them.
  static const std::vector<std::string> kCameraCommands;

  // A step of the test's, run while the media flow: it may look at the messages taken and what was rendered.
  using MediaStep = std::function<bool(MessagesThread& messages, const RenderThread& render)>;

  Consultation(ConsultationDoubles& doubles, StepReporter reporter = {});

  // Runs the step, under the name, between "media" and "muted media".
  void setMediaStep(std::string name, MediaStep step);

  // Runs the steps until one fails, then tears the client down; the record says what happened.
  ConsultationRecord run();

  // The names of the client's threads (as the system shows them, 15 bytes at most) that run in this process.
  static std::vector<std::string> clientThreads();

 private:
  struct Application {
    VisioClient& client;
    MessagesThread& messages;
    CaptureThread& capture;
    RenderThread& render;
  };

  // Runs the step and records it; false when it failed.
  bool step(const std::string& name, const std::function<bool()>& action);
  void runSteps(const Application& application);
  // Waits until the host's report holds a message of the id.
  bool waitForHostReport(uint32_t id) const;
  // Waits until the capture has handed over the count of frames.
  static bool waitForFrames(CaptureThread& capture, uint32_t count);
  // Waits until the condition holds; false when it did not within the time-out.
  static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);
  // After a failed step: the leaves and the stop, their results ignored.
  static void cleanUpAfterFailure(VisioClient& client);
  void tearDown();

  ConsultationDoubles& doubles;
  StepReporter reporter;
  std::string mediaStepName;
  MediaStep mediaStep;
  ConsultationRecord record;
};

}  // namespace consultation
