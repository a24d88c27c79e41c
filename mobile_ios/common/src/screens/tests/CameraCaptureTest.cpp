/*
 * Follows the camera screen from choosing and opening a device to handing frames to the visio
 * client, using simulated cameras and a clock that the tests move. Cameras, errors and client
 * results are set first, then the screen is opened, because opening reads them. Frames and device
 * reports arrive from other threads, so the tests wait for them instead of checking at once. The
 * pacing tests use makeScreen and push frames in by hand, so that the number of frames and the
 * time between them are exact.
 */
#include "CameraScreenTest.h"

#include "CaptureSession.h"
#include "LogCapture.h"
#include "PixelBuffer.h"
#include "ThreadName.h"
#include "VideoDataOutput.h"
#include "VisioCodec.h"

#include <mutex>
#include <optional>
#include <set>

namespace {

using namespace std::chrono_literals;
using platform::CameraControl;
using platform::CameraSpec;
using platform::CaptureDevicePosition;
using screens_test::CameraScreenTest;
using testing_support::FakeVisioResults;

// The helpers watch the frame path from both ends: deliverFrame puts a frame in at the screen's
// delegate method, and framesHandedOver counts what reached the visio client.
class CameraCaptureTest : public CameraScreenTest {
 protected:
  // Hands one 640 x 480 frame to the screen's frame delegate on the test's thread, as the capture queue would.
  void deliverFrame(CameraViewController& screen) {
    // The output is a throwaway that fills the delegate's arguments. The frame carries the current
    // monotonic time, so the gap between two frames is whatever the clock was moved by in between.
    const auto output = platform::VideoDataOutput::create();
    screen.captureOutputDidOutputSampleBuffer(
        *output, {platform::PixelBuffer::synthetic(640, 480, 0, false, 0), platform::monotonicClock().now()},
        *output->connection());
  }

  // The count runs on until inputVideo() is cleared, so tests either clear it first or compare it
  // with an earlier value.
  uint64_t framesHandedOver() { return visio.inputVideo().getCount(); }

  // The device reports that carry the key, in the order received: reports sent together may arrive in any order.
  std::vector<std::map<std::string, std::string>> reportsWith(const std::string& key) const {
    // Filtering by key keeps an index steady even when a report of another kind arrives in
    // between.
    std::vector<std::map<std::string, std::string>> found;
    for (const auto& report : deviceReports()) {
      if (report.contains(key)) found.push_back(report);
    }
    return found;
  }

  // Looks at the session's first output only, and gives null if that is not a video output. The
  // screen must have an open session.
  std::shared_ptr<platform::VideoDataOutput> videoOutput(CameraViewController& screen) {
    return std::dynamic_pointer_cast<platform::VideoDataOutput>(screen.session->outputs().front());
  }
};

TEST_F(CameraCaptureTest, OpensTheCameraTheScreenAsksForOrLogsWhyItCannot) {
  const CameraSpec back{CaptureDevicePosition::Back, true, true};
  const CameraSpec front{CaptureDevicePosition::Front, false, false};
  // `opened` and `logged` exclude each other: either a camera runs and hands over frames, or
  // nothing is open and one line is logged. In "no front: the default" a call wants the front
  // camera, finds only the back one and opens that.
  const struct {
    const char* name;
    std::vector<CameraSpec> cameras;
    bool offline;  // offline mode asks for the back camera, a call for the front one
    std::optional<std::string> inputError;
    bool inputRefused;
    std::optional<CaptureDevicePosition> opened;
    const char* logged;
  } cases[] = {
      {"front in a call", {back, front}, false, std::nullopt, false, CaptureDevicePosition::Front, nullptr},
      {"back offline", {back, front}, true, std::nullopt, false, CaptureDevicePosition::Back, nullptr},
      {"no front: the default", {back}, false, std::nullopt, false, CaptureDevicePosition::Back, nullptr},
      {"no back: the default", {front}, true, std::nullopt, false, CaptureDevicePosition::Front, nullptr},
      {"no camera", {}, false, std::nullopt, false, std::nullopt, "ERROR: camera nil"},
      {"input error", {back, front}, false, "busy", false, std::nullopt, "ERROR: trying to open camera: busy"},
      {"input refused", {back, front}, false, std::nullopt, true, std::nullopt, "Unable to add video input"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // These settings are shared by all screens, so each round sets all three. Otherwise the "busy"
    // error of one case would still be in force in the next.
    CameraControl::setCameras(test.cameras);
    CameraControl::setDeviceInputError(test.inputError);
    CameraControl::setInputRefused(test.inputRefused);
    visio.inputVideo().clear();
    // Capturing starts before the screen opens, since the reason for a failure is logged during
    // opening.
    testing_support::LogCapture log;
    auto screen = openScreen(test.offline);
    advance(500ms);
    if (test.opened) {
      ASSERT_NE(screen->videoDevice, nullptr);
      EXPECT_EQ(screen->videoDevice->position(), *test.opened);
      ASSERT_NE(screen->session, nullptr);
      EXPECT_TRUE(screen->session->isRunning());
      EXPECT_TRUE(waitFor([&] { return framesHandedOver() > 0; }));
    } else {
      // Both stay null even when the device was found and only its input was refused, so a failed
      // opening leaves nothing half set up.
      EXPECT_EQ(screen->videoDevice, nullptr);
      EXPECT_EQ(screen->session, nullptr);
      EXPECT_EQ(log.countStartingWith(test.logged), 1u);
      EXPECT_EQ(framesHandedOver(), 0u);
    }
    // The screen is closed and the closing allowed to finish before the next round opens another.
    screen->dismiss(false);
    settle();
  }
}

TEST_F(CameraCaptureTest, FramesComeAs420vOnMyVideoQueueInLandscapeWithoutQueueing) {
  // The screen outlives the test's body (the window holds it), so the hook's record does too.
  struct Threads {
    std::mutex lock;
    std::set<std::string> names;
  };
  const auto threads = std::make_shared<Threads>();
  // The screen asks whether the input is busy while it handles a frame, so a hook on that question
  // reveals the thread on which frames are handled.
  visio.setHook("isVideoInputBusy", [threads] {
    std::lock_guard guard(threads->lock);
    threads->names.insert(platform::currentThreadName());
  });
  auto screen = openScreen();
  const auto output = videoOutput(*screen);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->pixelFormatType(), platform::kPixelFormat420v);
  // Late frames are dropped instead of kept, so a slow handler gets a recent picture and not a
  // growing backlog.
  EXPECT_TRUE(output->alwaysDiscardsLateVideoFrames());
  EXPECT_EQ(output->connection()->orientation(), platform::VideoOrientation::LandscapeRight);
  EXPECT_EQ(screen->session->sessionPreset(), platform::kSessionPreset640x480);
  EXPECT_NE(screen->stillImageOutput, nullptr);
  advance(200ms);
  EXPECT_TRUE(waitFor([&] { return framesHandedOver() > 0; }));
  // The camera is still running and may call the hook during the comparison, hence the lock. Many
  // frames from one queue leave a single name in the set, and a second thread would show up as
  // another.
  std::lock_guard guard(threads->lock);
  EXPECT_EQ(threads->names, std::set<std::string>{"myVideoQueue"});
}

TEST_F(CameraCaptureTest, ChoosesTheFastestFrameRateRangeUpTo30) {
  using Range = platform::FrameRateRange;
  // Durations are the inverse of the rates: range(2, 30) has a shortest frame of 1/30 s and a
  // longest of 1/2 s.
  const auto range = [](double low, double high) { return Range{low, high, {1, int32_t(high)}, {1, int32_t(low)}}; };
  // The results fit a scan that starts with the first range and moves to a later one only if it is
  // faster and at most 30. So "60 then 30" stays at 60, since 30 is not faster, and "all above 30"
  // keeps the first, 60.
  const struct {
    const char* name;
    std::vector<Range> ranges;
    std::optional<double> chosenMaximum;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"one", {range(2, 30)}, 30},
      {"30 then 60", {range(2, 30), range(2, 60)}, 30},
      {"60 then 30", {range(2, 60), range(2, 30)}, 60},
      {"rising to 30", {range(2, 15), range(2, 24), range(2, 30), range(2, 60)}, 30},
      {"falling after 24", {range(2, 24), range(2, 15)}, 24},
      {"all above 30", {range(2, 60), range(2, 120)}, 60},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Range* chosen = CameraViewController::chooseFrameRateRange(test.ranges);
    if (!test.chosenMaximum) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->maxFrameRate, *test.chosenMaximum);
    }
  }
  // The synthetic camera offers 2 to 30 then 2 to 60: it runs at 30 frames per second.
  auto screen = openScreen();
  // Setting the shortest and the longest frame duration to the same 1/30 s holds the rate steady
  // instead of letting the camera slow down.
  EXPECT_EQ(screen->videoDevice->activeVideoMinFrameDuration(), (platform::FrameDuration{1, 30}));
  EXPECT_EQ(screen->videoDevice->activeVideoMaxFrameDuration(), (platform::FrameDuration{1, 30}));
}

TEST_F(CameraCaptureTest, PutsThePreviewAndFourRemoteLayersBehindTheButtonsAndRemovesThemWhenStopped) {
  auto screen = openScreen();
  const auto& layers = screen->vBackground->layer().sublayers();
  std::vector<std::string> names;
  for (const auto& layer : layers) {
    names.push_back(layer->name());
    // Layers have a z position of 0 by default, so -1 keeps the video behind the buttons whatever
    // order they were added in.
    EXPECT_EQ(layer->zPosition(), -1) << layer->name();
  }
  // The order matters as well as the names: with equal z positions later layers are drawn over
  // earlier ones, so the remote videos lie above the camera's own preview.
  EXPECT_EQ(names,
            (std::vector<std::string>{"InputView", "OutputView 0", "OutputView 1", "OutputView 2", "OutputView 3"}));
  ASSERT_NE(screen->vCameraLayer, nullptr);
  EXPECT_EQ(screen->vCameraLayer->session(), screen->session);
  EXPECT_EQ(screen->vCameraLayer->videoGravity(), "resizeAspectFill");
  EXPECT_EQ(screen->vCameraLayer->videoOrientation(), 3);
  EXPECT_TRUE(VisioCodec::getInstance()->isActive(0));

  // Stopping clears the device but keeps the session object, stopped, which is why the session can
  // still be asked whether it runs.
  screen->stopVideo();
  EXPECT_TRUE(screen->vBackground->layer().sublayers().empty());
  EXPECT_EQ(screen->videoDevice, nullptr);
  EXPECT_FALSE(screen->session->isRunning());
  // Frames were probably handed over before the stop, so the check is that the count stays the
  // same, not that it is zero.
  const uint64_t handedOver = framesHandedOver();
  advance(500ms);
  EXPECT_EQ(framesHandedOver(), handedOver);
}

TEST_F(CameraCaptureTest, ReportsTheCameraWithItsFlashModes) {
  // "off" is in every list, a flash adds "on,auto" and a torch adds "torch" at the end. Either
  // light is enough for the flash to count as supported.
  const struct {
    const char* name;
    bool flash;
    bool torch;
    const char* modes;
    bool supported;
  } cases[] = {
      {"neither", false, false, "off", false},
      {"flash", true, false, "off,on,auto", true},
      {"torch", false, true, "off,torch", true},
      {"both", true, true, "off,on,auto,torch", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Reports pile up over the rounds. The number seen before opening is therefore the index of
    // this round's report: 0 in the first round, 1 in the second.
    const size_t before = reportsWith("flash_modes").size();
    CameraControl::setCameras({{CaptureDevicePosition::Back, test.flash, test.torch}});
    auto screen = openScreen(true);
    EXPECT_EQ(screen->m_flashSupported, test.supported);
    const std::map<std::string, std::string> expected = {{"formats", "17"}, {"format", "17"},
                                                         {"zoom", "0"},     {"smooth_zoom", "0"},
                                                         {"max_zoom", "0"}, {"flash_modes", test.modes}};
    ASSERT_TRUE(waitFor([&] { return reportsWith("flash_modes").size() > before; }));
    EXPECT_EQ(reportsWith("flash_modes")[before], expected);
    screen->dismiss(false);
    settle();
  }
}

TEST_F(CameraCaptureTest, PacesFramesToTheSessionRateTheFirstPassing) {
  auto screen = makeScreen();
  // At 15 frames per second a frame may follow the last one handed over after 66 ms (1000 / 15, truncated).
  const struct {
    std::chrono::microseconds after;  // since the previous frame delivered
    bool handedOver;
  } frames[] = {{0us, true}, {65999us, false}, {1us, true}, {40ms, false}, {26ms, true}, {66ms, true}, {0us, false}};
  uint64_t expected = 0;
  // Refused frames do not restart the interval. After the first frame, 65999 us is too soon and 1
  // us more makes 66 ms. Then 40 ms is too soon, and 26 ms more makes 66 ms again. The last frame
  // comes at the same instant as the one before it and is refused.
  for (size_t at = 0; at < std::size(frames); ++at) {
    SCOPED_TRACE(at);
    clock->advance(frames[at].after);
    deliverFrame(*screen);
    if (frames[at].handedOver) ++expected;
    EXPECT_EQ(framesHandedOver(), expected);
  }
}

TEST_F(CameraCaptureTest, AZeroRateLetsEveryFrameThrough) {
  // A rate of 0 gives no interval to wait for. The clock does not move between the three frames,
  // so any pacing at all would drop the second and third.
  visio.script([](FakeVisioResults& results) { results.videoFps = 0; });
  auto screen = makeScreen();
  for (int frame = 0; frame < 3; ++frame) deliverFrame(*screen);
  EXPECT_EQ(framesHandedOver(), 3u);
}

TEST_F(CameraCaptureTest, DropsFramesWhileTheInputIsBusyButNotWhileAPhotoIsUnderWay) {
  const struct {
    const char* name;
    bool busy;
    bool takingPhoto;
    uint64_t handedOver;
  } cases[] = {{"busy input", true, false, 0}, {"photo under way", false, true, 1}, {"both", true, true, 0}};
  // A new screen for each case makes its first frame the first for the pacing too, and the cleared
  // count starts again from 0.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    visio.inputVideo().clear();
    visio.script([&](FakeVisioResults& results) { results.videoInputBusy = test.busy; });
    auto screen = makeScreen();
    screen->m_takingPhoto = test.takingPhoto;
    deliverFrame(*screen);
    EXPECT_EQ(framesHandedOver(), test.handedOver);
    // A dropped frame does not count for the pacing: the next one, once allowed, goes at once.
    visio.script([](FakeVisioResults& results) { results.videoInputBusy = false; });
    // After 1 ms the second frame passes only if the first was dropped. If the first went through,
    // 1 ms is short of the 66 ms interval and the count stays at 1, so every case ends at 1.
    clock->advance(1ms);
    deliverFrame(*screen);
    EXPECT_EQ(framesHandedOver(), test.handedOver == 0 ? 1u : test.handedOver);
  }
}

TEST_F(CameraCaptureTest, FlashAndTorchFollowTheUsersChoiceAndAreReported) {
  auto screen = openScreen(true);                                     // the back camera, with flash and torch
  // Waiting for both opening reports keeps a late one from being counted as the report of the
  // first step below.
  ASSERT_TRUE(waitFor([&] { return deviceReports().size() == 2; }));  // the camera and the torch off
  EXPECT_EQ(reportsWith("flash_mode"), (std::vector<std::map<std::string, std::string>>{{{"flash_mode", "off"}}}));

  // The steps share one screen and build on each other. With the torch on, a photo asks for the
  // flash "on"; once it is switched off, a photo asks for "auto". Preparing the flash leaves the
  // torch as it was.
  const struct {
    const char* name;
    std::function<void()> act;
    const char* reported;
    platform::TorchMode torch;
    platform::FlashMode flash;
  } steps[] = {
      {"torch on", [&] { screen->onFlashClicked(); }, "torch", platform::TorchMode::On, platform::FlashMode::Off},
      {"flash for a photo", [&] { screen->setupFlashForPhoto(); }, "on", platform::TorchMode::On,
       platform::FlashMode::On},
      {"torch off", [&] { screen->switchFlash(); }, "off", platform::TorchMode::Off, platform::FlashMode::On},
      {"automatic flash", [&] { screen->setupFlashForPhoto(); }, "auto", platform::TorchMode::Off,
       platform::FlashMode::Auto},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Expects exactly one more report per step, so the last report is the one this step caused.
    const size_t before = deviceReports().size();
    step.act();
    ASSERT_TRUE(waitFor([&] { return deviceReports().size() == before + 1; }));
    EXPECT_EQ(deviceReports().back(), (std::map<std::string, std::string>{{"flash_mode", step.reported}}));
    EXPECT_EQ(screen->videoDevice->torchMode(), step.torch);
    EXPECT_EQ(screen->videoDevice->flashMode(), step.flash);
  }
  // One entry for the whole run, although the torch was switched twice.
  EXPECT_EQ(visio.count("logStats"), 1u);
}

TEST_F(CameraCaptureTest, ACameraWithoutLightsReportsNoFlashMode) {
  CameraControl::setCameras({{CaptureDevicePosition::Back, false, false}});
  auto screen = openScreen(true);
  screen->switchFlash();
  screen->setupFlashForPhoto();
  ASSERT_TRUE(waitFor([&] { return !deviceReports().empty(); }));
  // The wait above ends with the first report. Settling gives a later one the time to arrive
  // before its absence is checked.
  settle();
  for (const auto& report : deviceReports()) EXPECT_FALSE(report.contains("flash_mode"));
}

TEST_F(CameraCaptureTest, SwitchingCamerasReopensTheOtherOneAndReportsIt) {
  visio.script([](FakeVisioResults& results) { results.maxVideos = 0; });
  auto screen = openScreen();
  ASSERT_EQ(screen->videoDevice->position(), CaptureDevicePosition::Front);
  EXPECT_TRUE(screen->m_sentVideoFullscreen);  // the front camera, and no remote video allowed
  // Allowing remote videos again shows that the full-screen flag is worked out anew at each
  // switch: the back camera still sets it, and the front camera, which had it at the start, no
  // longer does.
  visio.script([](FakeVisioResults& results) { results.maxVideos = 4; });

  const struct {
    CaptureDevicePosition position;
    const char* reported;
    bool sentVideoFullscreen;
  } switches[] = {{CaptureDevicePosition::Back, "back", true}, {CaptureDevicePosition::Front, "front", false}};
  for (const auto& step : switches) {
    SCOPED_TRACE(step.reported);
    // Holding the old session keeps it alive after the switch, so it can be checked to have
    // stopped and to differ from the new one.
    const auto previousSession = screen->session;
    screen->onSwitchClicked();
    ASSERT_NE(screen->videoDevice, nullptr);
    EXPECT_EQ(screen->videoDevice->position(), step.position);
    EXPECT_NE(screen->session, previousSession);
    EXPECT_FALSE(previousSession->isRunning());
    EXPECT_TRUE(screen->session->isRunning());
    EXPECT_EQ(screen->m_sentVideoFullscreen, step.sentVideoFullscreen);
    // The preview and four remote layers. If the switch did not remove the old set first there
    // would be ten.
    EXPECT_EQ(screen->vBackground->layer().sublayers().size(), 5u);
    // The back camera's torch is reported off at the same time, in a request that may arrive last.
    ASSERT_TRUE(waitFor([&] {
      const auto reports = reportsWith("camera");
      return !reports.empty() && reports.back() == std::map<std::string, std::string>{{"camera", step.reported}};
    }));
  }
}

TEST_F(CameraCaptureTest, RestartingVideoAfterAPhotoGoesBackToTheVideoPreset) {
  auto screen = openScreen();
  // Puts the screen in the state a photo leaves behind, without taking one.
  screen->session->setSessionPreset(platform::kSessionPresetPhoto);
  screen->m_takingPhoto = true;
  screen->restartVideo();
  EXPECT_EQ(screen->session->sessionPreset(), platform::kSessionPreset640x480);
  EXPECT_FALSE(screen->m_takingPhoto);

  // Without a camera open it changes nothing.
  screen->stopVideo();
  // The flag serves as a marker: had restartVideo done its work without a camera, it would have
  // cleared it.
  screen->m_takingPhoto = true;
  screen->restartVideo();
  EXPECT_TRUE(screen->m_takingPhoto);
}

}  // namespace
