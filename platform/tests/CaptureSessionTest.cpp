/*
 * Takes video frames and still photos from simulated cameras through a capture session. A device
 * becomes an input of the session, the session's thread makes frames as the fake clock advances,
 * and a video output passes them to a delegate on a serial queue. Each frame carries a counter in
 * its luma plane, which lets the tests tell dropped frames from delivered ones. Much of the
 * checking concerns stopping and detaching, which wait for a delegate call in progress unless they
 * are made from inside that call. CameraControl holds global settings, so tests reset it.
 */
#include "CaptureDevice.h"
#include "CaptureSession.h"
#include "FakeClock.h"
#include "JpegCodec.h"
#include "StillImageOutput.h"
#include "TestSupport.h"
#include "VideoDataOutput.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

using platform::CameraControl;
using platform::CameraSpec;
using platform::CaptureDevicePosition;

// Records every frame it is handed; can be made to hold the queue until released.
class RecordingDelegate : public platform::SampleBufferDelegate {
 public:
  // Copied out of the pixel buffer during the call, because the planes can be read only while the
  // buffer is locked.
  struct Frame {
    uint16_t counter;
    size_t bytesPerRow;
    // True when the bytes past the picture's width hold the marker in the first row of both
    // planes; also true when the rows have no padding.
    bool paddingMarked;
    // The first byte of the chroma plane, used to tell the two cameras' pictures apart.
    uint8_t firstCb;
  };

  void captureOutputDidOutputSampleBuffer(platform::VideoDataOutput&, const platform::SampleBuffer& sample,
                                          platform::CaptureConnection&) override {
    const auto& buffer = *sample.imageBuffer;
    ASSERT_TRUE(buffer.lockBaseAddress());
    const uint8_t* luma = buffer.baseAddressOfPlane(0);
    const uint8_t* chroma = buffer.baseAddressOfPlane(1);
    size_t stride = buffer.bytesPerRowOfPlane(0);
    bool marked = true;
    // With a width of 640 and rows of 704 bytes this looks at 64 bytes. The chroma row is as wide
    // as the luma row, so one range serves both.
    for (size_t x = static_cast<size_t>(buffer.width()); x < stride; ++x) {
      marked = marked && luma[x] == platform::PixelBuffer::kPaddingMarker &&
               chroma[x] == platform::PixelBuffer::kPaddingMarker;
    }
    Frame frame{platform::PixelBuffer::readCounter(luma, stride), stride, marked, chroma[0]};
    buffer.unlockBaseAddress();
    {
      // The frame is counted before the hook and the hold below. A test that sees the count rise
      // therefore knows that the call has begun, though it may not have ended.
      std::lock_guard guard(lock);
      frames.push_back(frame);
    }
    if (onFrame) onFrame();
    std::unique_lock guard(lock);
    // Passes straight through unless hold(true) was called; otherwise it keeps the call, and with
    // it the serial queue, busy until hold(false).
    released.wait(guard, [this] { return !holding; });
  }

  size_t count() {
    std::lock_guard guard(lock);
    return frames.size();
  }
  std::vector<Frame> recorded() {
    std::lock_guard guard(lock);
    return frames;
  }
  void hold(bool value) {
    {
      std::lock_guard guard(lock);
      holding = value;
    }
    released.notify_all();
  }

  std::function<void()> onFrame;

 private:
  // Guards the flag and the frames; the condition variable waits on it as well.
  std::mutex lock;
  std::condition_variable released;
  bool holding = false;
  std::vector<Frame> frames;
};

class CaptureSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { CameraControl::reset(); }
  void TearDown() override { CameraControl::reset(); }

  // A running session of the camera at that position, at the frame rate, with a video output to the delegate.
  void open(CaptureDevicePosition position, int framesPerSecond) {
    std::shared_ptr<platform::CaptureDevice> camera;
    for (const auto& device : platform::CaptureDevice::devices()) {
      if (device->position() == position) camera = device;
    }
    ASSERT_TRUE(camera);
    auto input = platform::CaptureDeviceInput::create(camera, nullptr);
    ASSERT_TRUE(session.canAddInput(input));
    session.addInput(input);
    output->setSampleBufferDelegate(&delegate, &queue);
    session.addOutput(output);
    // The size the preview image is checked against later.
    session.setSessionPreset(platform::kSessionPreset640x480);
    ASSERT_TRUE(camera->lockForConfiguration());
    // The shortest and longest frame durations are equal, which fixes the rate; both setters need
    // the configuration lock taken above.
    camera->setActiveVideoMinFrameDuration({1, framesPerSecond});
    camera->setActiveVideoMaxFrameDuration({1, framesPerSecond});
    camera->unlockForConfiguration();
    session.startRunning();
  }

  // Moves the clock one frame at a time and waits for each frame.
  void advanceFrames(int frames, int framesPerSecond) {
    for (int frame = 0; frame < frames; ++frame) {
      size_t before = delegate.count();
      // The division rounds down, so one nanosecond is added to reach the next frame: 66,666,666
      // becomes 66,666,667 at 15 frames per second. Fifteen such steps run over by 5 ns, far too
      // little for an extra frame.
      clock->advance(std::chrono::nanoseconds(1'000'000'000 / framesPerSecond + 1));
      ASSERT_TRUE(testing_support::waitUntil([&] { return delegate.count() > before; }));
      // The call must have ended, or the next frame would be late and dropped.
      output->retireFramesInFlight();
    }
  }

  testing_support::ScopedFakeClock clock;
  // The delegate outlives the queue, whose thread may still be in a call when a test ends: stopping or detaching
  // from inside a call does not wait for it.
  RecordingDelegate delegate;
  platform::SerialQueue queue{"myVideoQueue"};
  std::shared_ptr<platform::VideoDataOutput> output = platform::VideoDataOutput::create();
  // Declared last and so destroyed first, before the output, queue and delegate it feeds.
  platform::CaptureSession session;
};

TEST(CaptureDevice, AvailabilityFollowsTheCameras) {
  struct Case {
    const char* what;
    std::vector<CameraSpec> cameras;
    bool back, front;
  };
  const Case cases[] = {
      {"none", {}, false, false},
      {"front only", {{CaptureDevicePosition::Front, false, true}}, false, true},
      {"back only", {{CaptureDevicePosition::Back, true, false}}, true, false},
      {"both", {{CaptureDevicePosition::Front}, {CaptureDevicePosition::Back, true, true}}, true, true},
  };
  for (const auto& test : cases) {
    CameraControl::setCameras(test.cameras);
    EXPECT_EQ(platform::CaptureDevice::isCameraDeviceAvailable(CaptureDevicePosition::Back), test.back) << test.what;
    EXPECT_EQ(platform::CaptureDevice::isCameraDeviceAvailable(CaptureDevicePosition::Front), test.front) << test.what;
    auto devices = platform::CaptureDevice::devices();
    ASSERT_EQ(devices.size(), test.cameras.size()) << test.what;
    EXPECT_EQ(platform::CaptureDevice::defaultDevice() != nullptr, !test.cameras.empty()) << test.what;
    for (const auto& device : devices) {
      // No row has two cameras at one position, so the position is enough to find the spec a
      // device was made from.
      auto spec = std::find_if(test.cameras.begin(), test.cameras.end(),
                               [&](const CameraSpec& camera) { return camera.position == device->position(); });
      EXPECT_EQ(device->hasFlash(), spec->hasFlash) << test.what;
      EXPECT_EQ(device->hasTorch(), spec->hasTorch) << test.what;
    }
  }
  // These tests do without the fixture, so they put the global camera list back themselves.
  CameraControl::reset();
}

TEST(CaptureDevice, TorchFlashAndFrameRateNeedTheConfigurationLock) {
  auto back = platform::CaptureDevice::devices().front();
  // Without the lock the setter reports nothing and the mode simply stays off.
  back->setTorchMode(platform::TorchMode::On);
  EXPECT_EQ(back->torchMode(), platform::TorchMode::Off);
  ASSERT_TRUE(back->lockForConfiguration());
  back->setTorchMode(platform::TorchMode::On);
  back->setFlashMode(platform::FlashMode::Auto);
  back->unlockForConfiguration();
  EXPECT_EQ(back->torchMode(), platform::TorchMode::On);
  EXPECT_EQ(back->flashMode(), platform::FlashMode::Auto);
  const auto& ranges = back->activeFormat().videoSupportedFrameRateRanges;
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].maxFrameRate, 30);

  // From here on the lock is refused with this text; the reset at the end lifts that for later
  // tests.
  CameraControl::setLockError("Device busy");
  std::string error;
  EXPECT_FALSE(back->lockForConfiguration(&error));
  EXPECT_EQ(error, "Device busy");
  CameraControl::reset();
}

TEST_F(CaptureSessionTest, InputFaultsAreReported) {
  auto camera = platform::CaptureDevice::defaultDevice();
  CameraControl::setDeviceInputError("Camera in use by another client");
  std::string error;
  // The two faults strike at different points: this one when the input is created, the refusal
  // below when the session is asked about an input that already exists.
  EXPECT_FALSE(platform::CaptureDeviceInput::create(camera, &error));
  EXPECT_EQ(error, "Camera in use by another client");
  CameraControl::setDeviceInputError(std::nullopt);
  auto input = platform::CaptureDeviceInput::create(camera, &error);
  ASSERT_TRUE(input);
  CameraControl::setInputRefused(true);
  EXPECT_FALSE(session.canAddInput(input));
  CameraControl::setInputRefused(false);
  // The session answers from the current setting, so the same input is accepted once the refusal
  // is lifted.
  EXPECT_TRUE(session.canAddInput(input));
}

TEST_F(CaptureSessionTest, FifteenFramesPerSecondWithARisingCounterAndPaddedRows) {
  // Set before the session starts so that the first frame has these rows too: 640 bytes of picture
  // and 64 of padding.
  CameraControl::setBytesPerRow(704);
  open(CaptureDevicePosition::Front, 15);
  advanceFrames(15, 15);
  auto frames = delegate.recorded();
  ASSERT_EQ(frames.size(), 15u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].counter, i);
    EXPECT_EQ(frames[i].bytesPerRow, 704u);
    EXPECT_TRUE(frames[i].paddingMarked);
  }
  session.stopRunning();
  // Two seconds would have brought 30 more frames had the session still been running.
  clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(delegate.count(), 15u);
  // The latest picture can still be fetched after the stop.
  auto preview = session.latestFrameImage();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width(), 640);
  EXPECT_EQ(preview->height(), 480);
}

TEST_F(CaptureSessionTest, FrontAndBackCamerasDiffer) {
  // Stopped before the front camera starts, as both sessions deliver on the same queue.
  open(CaptureDevicePosition::Back, 30);
  advanceFrames(1, 30);
  session.stopRunning();
  uint8_t backCb = delegate.recorded()[0].firstCb;

  platform::CaptureSession frontSession;
  RecordingDelegate frontDelegate;
  auto frontOutput = platform::VideoDataOutput::create();
  std::shared_ptr<platform::CaptureDevice> front;
  for (const auto& device : platform::CaptureDevice::devices()) {
    if (device->position() == CaptureDevicePosition::Front) front = device;
  }
  frontSession.addInput(platform::CaptureDeviceInput::create(front, nullptr));
  frontOutput->setSampleBufferDelegate(&frontDelegate, &queue);
  frontSession.addOutput(frontOutput);
  frontSession.startRunning();
  clock->advance(std::chrono::milliseconds(40));
  // No frame rate is set for this session, so the test waits for at least one frame and compares
  // the first.
  ASSERT_TRUE(testing_support::waitUntil([&] { return frontDelegate.count() > 0; }));
  frontSession.stopRunning();
  EXPECT_NE(frontDelegate.recorded()[0].firstCb, backCb);
}

TEST_F(CaptureSessionTest, LateFramesAreDroppedBehindASlowDelegate) {
  open(CaptureDevicePosition::Back, 15);
  // A second output that keeps late frames sees every frame the thread makes. Added after the held output, it is
  // offered each frame after it: once it has a frame, the held output has been offered that frame too.
  platform::SerialQueue everyFrameQueue("everyFrame");
  RecordingDelegate everyFrame;
  auto keepingOutput = platform::VideoDataOutput::create();
  keepingOutput->setAlwaysDiscardsLateVideoFrames(false);
  keepingOutput->setSampleBufferDelegate(&everyFrame, &everyFrameQueue);
  session.addOutput(keepingOutput);

  delegate.hold(true);
  // One step of a second makes 15 frames, with counters 0 to 14. The held call has frame 0 and the
  // others are dropped for its output.
  clock->advance(std::chrono::seconds(1));
  // The held call may start after the thread made the other frames: they are late all the same.
  ASSERT_TRUE(testing_support::waitUntil([&] { return everyFrame.count() == 15 && delegate.count() > 0; }));
  EXPECT_EQ(delegate.count(), 1u);
  delegate.hold(false);
  // Waits for the held call to end; otherwise the next frame could be late as well and be dropped.
  output->retireFramesInFlight();
  advanceFrames(1, 15);
  session.stopRunning();
  auto frames = delegate.recorded();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].counter, 0);
  // The counter runs on over dropped frames, so the second frame delivered is number 15 and not 1.
  EXPECT_EQ(frames[1].counter, 15);
}

// The hook runs on the delegate's queue, inside the very call that detaching and stopping would
// otherwise wait for. Waiting there would be a deadlock.
TEST_F(CaptureSessionTest, StopAndDetachFromTheDelegateItselfDoNotWait) {
  open(CaptureDevicePosition::Back, 30);
  std::promise<void> stopped;
  delegate.onFrame = [&] {
    delegate.onFrame = nullptr;
    output->setSampleBufferDelegate(nullptr, nullptr);
    session.stopRunning();
    stopped.set_value();
  };
  clock->advance(std::chrono::milliseconds(40));
  // A limited wait, so that a deadlock shows as a failed check and does not hang the test here.
  EXPECT_EQ(stopped.get_future().wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_FALSE(session.isRunning());
  // The 40 ms above cover one frame at 30 per second, the second being due after about 67. This
  // further second must bring none.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(delegate.count(), 1u);
}

TEST_F(CaptureSessionTest, DetachingWaitsForTheCallInProgress) {
  open(CaptureDevicePosition::Back, 30);
  delegate.hold(true);
  clock->advance(std::chrono::milliseconds(40));
  ASSERT_TRUE(testing_support::waitUntil([&] { return delegate.count() == 1; }));
  // Called from another thread, so unlike in the test before it has to wait. That wait is what
  // lets a caller destroy the delegate once detaching has returned.
  auto detached = std::async(std::launch::async, [&] { output->setSampleBufferDelegate(nullptr, nullptr); });
  EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Released before get(), which would otherwise wait for a call that cannot end.
  delegate.hold(false);
  detached.get();
  // The session still runs during this second, but its output has no delegate left to call.
  clock->advance(std::chrono::seconds(1));
  session.stopRunning();
  EXPECT_EQ(delegate.count(), 1u);
}

TEST_F(CaptureSessionTest, StopRunningWaitsForTheCallInProgress) {
  open(CaptureDevicePosition::Back, 30);
  delegate.hold(true);
  clock->advance(std::chrono::milliseconds(40));
  ASSERT_TRUE(testing_support::waitUntil([&] { return delegate.count() == 1; }));
  // The same rule for the session: stopRunning() from another thread returns once the call in
  // progress is over.
  auto stopped = std::async(std::launch::async, [&] { session.stopRunning(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  delegate.hold(false);
  stopped.get();
  EXPECT_FALSE(session.isRunning());
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(delegate.count(), 1u);
}

TEST_F(CaptureSessionTest, StillsGiveAJpegAnErrorOrNothing) {
  open(CaptureDevicePosition::Back, 30);
  auto stills = platform::StillImageOutput::create();
  session.addOutput(stills);
  // Turns the asynchronous capture into a plain call that blocks until the handler has run. The
  // pair holds the JPEG and the error, and either or both may be absent.
  auto capture = [&](std::shared_ptr<platform::CaptureConnection> connection) {
    std::promise<std::pair<std::optional<std::vector<uint8_t>>, std::optional<std::string>>> result;
    stills->captureStillImageAsynchronously(connection, [&](auto jpeg, auto error) {
      result.set_value({std::move(jpeg), std::move(error)});
    });
    return result.get_future().get();
  };

  // Differs from the 640x480 of the video, so the decoded size shows that a photo follows this
  // setting.
  CameraControl::setPhotoSize(320, 240);
  auto [jpeg, error] = capture(stills->connections().front());
  ASSERT_TRUE(jpeg);
  EXPECT_FALSE(error);
  auto decoded = platform::JpegCodec::decode(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 320);
  EXPECT_EQ(decoded->height(), 240);

  CameraControl::setStillOutcome(platform::StillOutcome::Error, "Capture failed");
  auto failed = capture(stills->connection());
  EXPECT_FALSE(failed.first);
  EXPECT_EQ(failed.second, "Capture failed");

  // The handler still runs in this case, with neither a picture nor an error, so callers must be
  // ready for both to be missing.
  CameraControl::setStillOutcome(platform::StillOutcome::Nothing);
  auto nothing = capture(stills->connection());
  EXPECT_FALSE(nothing.first);
  EXPECT_FALSE(nothing.second);

  // This output was not added to a session, so there is no camera behind its connection; the
  // request still gets its answer, as an error.
  auto detachedStills = platform::StillImageOutput::create();
  std::promise<std::optional<std::string>> noCamera;
  detachedStills->captureStillImageAsynchronously(detachedStills->connection(),
                                                  [&](auto, auto error) { noCamera.set_value(error); });
  EXPECT_TRUE(noCamera.get_future().get());
  session.stopRunning();
}

TEST(StillImageOutput, DefaultPhotoSize) {
  // Resets first, as the photo size is global and another test changes it.
  CameraControl::reset();
  auto [width, height] = CameraControl::photoSize();
  EXPECT_EQ(width, 2592);
  EXPECT_EQ(height, 1944);
}

TEST_F(CaptureSessionTest, APixelBufferThatCannotBeLockedHasNoPlanes) {
  // The last argument is the counter, which is read back as 7 once the lock succeeds.
  auto frame = platform::PixelBuffer::synthetic(256, 32, 0, true, 7);
  EXPECT_EQ(frame->baseAddressOfPlane(0), nullptr);
  CameraControl::setPixelBufferLockFails(true);
  EXPECT_FALSE(frame->lockBaseAddress());
  // The failure applies at the moment of locking and leaves no mark on the buffer: the same frame
  // can be locked afterwards.
  CameraControl::setPixelBufferLockFails(false);
  ASSERT_TRUE(frame->lockBaseAddress());
  EXPECT_EQ(platform::PixelBuffer::readCounter(frame->baseAddressOfPlane(0), frame->bytesPerRowOfPlane(0)), 7);
  frame->unlockBaseAddress();
}

}  // namespace
