#pragma once

#include "CameraControl.h"
#include "CameraViewController.h"
#include "FakeVisioClient.h"
#include "FakeWebService.h"
#include "ScreenTest.h"
#include "Sleeper.h"
#include "WebClient.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace screens_test {

// The main screen as the in-call screen's delegate, recording what it is told.
class RecordingCameraDelegate : public CameraViewControllerDelegate {
 public:
  void cameraViewControllerDidFinish(InCallScreen&) override { calls.push_back("didFinish"); }
  void sendCurrentBatch() override { calls.push_back("sendCurrentBatch"); }

  std::vector<std::string> calls;
};

// Paces the remote video reader in real time while the fake clock stands still: its sleep always ends, so a
// screen can join its reader whatever a test does with the clock. Tests wait for what the reader shows on
// conditions, never on its pace. In force while it lives.
class RealTimeSleeper : public platform::Sleeper {
 public:
  RealTimeSleeper() { platform::setSleeper(this); }
  ~RealTimeSleeper() override { platform::setSleeper(nullptr); }
  RealTimeSleeper(const RealTimeSleeper&) = delete;
  RealTimeSleeper& operator=(const RealTimeSleeper&) = delete;

  void sleepFor(platform::ClockSource::Duration duration) override {
    const platform::ClockSource& system = platform::ClockSource::system();
    system.sleepUntil(system.now() + duration);
  }
};

// Every in-call screen test: the screen fixture with the synthetic camera reset to its defaults (a back camera
// with flash and torch, a front one without), a conference client double in force (one other participant, a
// 320 x 240 session at 15 frames per second, the input video queue in packet mode), the actions thread, and a
// web-service client logged in to a fake web service, so that device reports and uploads reach it; the remote video
// reader paced in real time.
class CameraScreenTest : public ScreenTest {
 protected:
  // The longest real wait for another thread, generous for a loaded machine; passing tests never wait it out.
  static constexpr std::chrono::seconds kPatience{60};

  CameraScreenTest();
  ~CameraScreenTest() override;

  // Makes the screen in the given mode with the recording delegate, without showing it.
  std::shared_ptr<CameraViewController> makeScreen(bool offline = false);
  // Makes the screen and presents it: it loads and appears, which opens the camera.
  std::shared_ptr<CameraViewController> openScreen(bool offline = false);

  // The "cmd=device" requests the fake web service received, each as its query's pairs but "cmd" and "user".
  std::vector<std::map<std::string, std::string>> deviceReports() const;
  // Waits, running the main loop, until the condition holds or the patience runs out.
  bool waitFor(const std::function<bool()>& condition);
  // The counter of the synthetic camera frame the screen's preview shows; none before the first frame.
  static std::optional<uint16_t> previewCounter(const CameraViewController& screen);

  RealTimeSleeper sleeper;
  testing_support::FakeVisioClient visio;
  testing_support::FakeWebService service;
  std::unique_ptr<WebClient> web;
  std::shared_ptr<RecordingCameraDelegate> cameraDelegate = std::make_shared<RecordingCameraDelegate>();

 private:
  class LoginListener;
  std::shared_ptr<LoginListener> loginListener;
};

}  // namespace screens_test
